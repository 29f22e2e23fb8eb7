/*
 * Rethrows the held error to read its text; error must not be null.
 */
#include "common/error_message.h"

namespace qv {

std::string ErrorMessage(const std::exception_ptr& error, const std::string& fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return fallback;
  }
}

}  // namespace qv
