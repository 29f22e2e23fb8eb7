/*
 * Repeats Read until the file ends or max bytes are taken, because one call may return less than
 * asked for.
 */
#include "platform/input_file.h"

#include <algorithm>

namespace qv {

bool InputFile::ReadRest(std::string& text, size_t max) {
  char buf[65536];
  for (size_t taken = 0; taken < max;) {
    const int64_t got = Read(buf, std::min(sizeof buf, max - taken));
    if (got < 0) return false;
    if (got == 0) break;
    text.append(buf, static_cast<size_t>(got));
    taken += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace qv
