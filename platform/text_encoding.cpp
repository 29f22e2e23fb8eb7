#include "platform/text_encoding.h"

#include <cstdint>

namespace qv {
namespace {

// Length of the sequence a lead byte starts, with the lowest value its
// code point may have; 0 for a byte that starts none.
int SequenceLength(uint8_t lead, uint32_t& min) {
  if (lead < 0x80) return min = 0, 1;
  if (lead >= 0xC2 && lead <= 0xDF) return min = 0x80, 2;
  if (lead >= 0xE0 && lead <= 0xEF) return min = 0x800, 3;
  if (lead >= 0xF0 && lead <= 0xF4) return min = 0x10000, 4;
  return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t min = 0;
    const auto lead = static_cast<uint8_t>(text[i]);
    const int len = SequenceLength(lead, min);
    if (len == 0 || i + static_cast<size_t>(len) > text.size()) return false;
    uint32_t cp = len == 1 ? lead : lead & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

std::string AsUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : CodePageToUtf8(text);
}

}  // namespace qv
