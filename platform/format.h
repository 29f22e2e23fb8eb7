// printf-style formatting into a byte string, as the program's messages use.
#pragma once

#include <string>

namespace qv {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv
