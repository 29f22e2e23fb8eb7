/*
 * Walks the UTF-8 form of a text byte by byte and writes control characters as visible escapes.
 * Other bytes pass unchanged, so characters of several bytes stay whole.
 */
#include "console/terminal_text.h"

#include "platform/format.h"
#include "platform/text_encoding.h"

namespace qv::console {

std::string ForTerminal(std::string_view text, bool keepLineBreaks) {
  const std::string utf8 = AsUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A "\r" without "\n" is no line break: it falls through and is written as \x0d, since it
    // would send the cursor back over the line.
    if (keepLineBreaks &&
        (c == '\n' || (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n'))) {
      if (c == '\r') ++i;
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\x%02x", c);
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // C1 controls: some terminals take U+009B for a CSI.
      out += Format("\\u%04x", static_cast<unsigned char>(utf8[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qv::console
