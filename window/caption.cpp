/*
 * A three-byte character at bytes 254 to 256 goes whole: end drops to 254.
 */
#include "window/caption.h"

namespace qv::window {

std::string CaptionOf(const std::string& title) {
  if (title.size() <= 255) return title;
  size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  return title.substr(0, end);
}

}  // namespace qv::window
