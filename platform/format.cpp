/*
 * Formats in two passes, the first only measuring; a formatting failure gives an empty string.
 */
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>

namespace qv {

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // A pass uses up its argument list, so the measuring one takes a copy.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace qv
