#include "platform/utf8.h"

namespace qv {
namespace {

// Length of the sequence a lead byte starts, with the lowest value its
// code point may have; 0 for a byte that starts none.
size_t SequenceLength(uint8_t lead, uint32_t& min) {
  if (lead < 0x80) return min = 0, 1;
  if (lead >= 0xC2 && lead <= 0xDF) return min = 0x80, 2;
  if (lead >= 0xE0 && lead <= 0xEF) return min = 0x800, 3;
  if (lead >= 0xF0 && lead <= 0xF4) return min = 0x10000, 4;
  return 0;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  uint32_t min = 0;
  const auto lead = static_cast<uint8_t>(text[0]);
  const size_t len = SequenceLength(lead, min);
  if (len == 0 || len > text.size()) return {};
  uint32_t cp = len == 1 ? lead : lead & (0xFFu >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<uint8_t>(text[k]);
    if ((c & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

}  // namespace qv
