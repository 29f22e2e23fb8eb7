// How errors are put into words in the window and its error boxes.
#pragma once

#include <exception>
#include <string>

namespace qv::window {

/// The message of the error a run ended through.
std::string HeldErrorText(const std::exception_ptr& error);

/// message with "." appended when it is not empty and its last byte sorts
/// after ".": the text of an error box.
std::string WithPeriod(const std::string& message);

}  // namespace qv::window
