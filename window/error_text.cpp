/*
 * Picks an exception's message and ends error box texts with a period.
 */
#include "window/error_text.h"

#include "common/error_message.h"

namespace qv::window {

std::string HeldErrorText(const std::exception_ptr& error) {
  return ErrorMessage(error, "Unknown error");
}

std::string WithPeriod(const std::string& message) {
  // The cast makes UTF-8 bytes compare as 128 or more; "!" is 33, below ".", and stays bare.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace qv::window
