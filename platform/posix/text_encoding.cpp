#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace qv {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the sequence a lead byte starts, with the lowest value its
// code point may have; 0 for a byte that starts none.
int SequenceLength(uint8_t lead, uint32_t& min) {
  if (lead < 0x80) return min = 0, 1;
  if (lead >= 0xC2 && lead <= 0xDF) return min = 0x80, 2;
  if (lead >= 0xE0 && lead <= 0xEF) return min = 0x800, 3;
  if (lead >= 0xF0 && lead <= 0xF4) return min = 0x10000, 4;
  return 0;
}

class Converter {
 public:
  Converter() : cd_(::iconv_open("UTF-8", "GB18030")) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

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

std::string Gb18030ToUtf8(std::string_view text) {
  Converter conv;
  std::string out;
  if (!conv.Usable()) {
    // Without the converter, ASCII stays and everything else is replaced.
    for (char c : text) out += static_cast<uint8_t>(c) < 0x80 ? std::string(1, c) : kReplacement;
    return out;
  }
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[256];
  while (inLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    const size_t rc = ::iconv(conv.Get(), &in, &inLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // cut short at the end
    ++in;                        // EILSEQ: step over the byte that starts no character
    --inLeft;
  }
  return out;
}

std::string AsUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Gb18030ToUtf8(text);
}

}  // namespace qv
