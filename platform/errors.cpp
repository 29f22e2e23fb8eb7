#include "platform/errors.h"

#include <cstring>

#include "platform/format.h"

namespace qv {

EListError::EListError(int index) : Exception(Format("List index out of bounds (%d)", index)) {}

EFOpenError::EFOpenError(const std::string& path, int err)
    : Exception(Format("Cannot open file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str())) {
}

EFCreateError::EFCreateError(const std::string& path, int err)
    : Exception(
          Format("Cannot create file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str())) {}

EWriteError::EWriteError(const std::string& path, int err)
    : Exception(
          Format("Cannot write to file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str())) {}

EConnClosedGracefully::EConnClosedGracefully() : ESocketError("Connection Closed Gracefully.") {}

EReadTimeout::EReadTimeout() : ESocketError("Read timed out.") {}

std::string SysErrorMessage(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

}  // namespace qv
