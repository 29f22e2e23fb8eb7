#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace qv {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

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

std::string CodePageToUtf8(std::string_view text) {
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

std::string NameAsUtf8(std::string_view name) { return AsUtf8(name); }

}  // namespace qv
