#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace qv {

std::string SysErrorMessage(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

int LastSystemError() { return errno; }

}  // namespace qv
