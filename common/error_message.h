// The words for an error a run ended through, shared by every front end.
#pragma once

#include <exception>
#include <string>

namespace qv {

/// what() of the error held in error; fallback when it is no std::exception.
std::string ErrorMessage(const std::exception_ptr& error, const std::string& fallback);

}  // namespace qv
