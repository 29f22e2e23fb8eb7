/*
 * Escapes at most maxBytes input bytes; the limit counts input, so the result can be longer, as
 * each escaped byte becomes four characters.
 */
#include "server/printable.h"

#include "platform/format.h"

namespace qv::server {

std::string Printable(std::string_view text, size_t maxBytes) {
  std::string out;
  const size_t n = std::min(text.size(), maxBytes);
  for (size_t i = 0; i < n; ++i) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and get escaped as
    // control bytes.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
      out += Format("\\x%02x", c);
    else
      out += static_cast<char>(c);
  }
  if (n < text.size()) out += "...";
  return out;
}

}  // namespace qv::server
