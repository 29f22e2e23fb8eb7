/*
 * Checks text by decoding one character after another, and converts from the code page only what
 * fails that check.
 */
#include "platform/text_encoding.h"

#include "platform/utf8.h"

namespace qv {

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t len = DecodeUtf8(text).length;
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string AsUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : CodePageToUtf8(text);
}

}  // namespace qv
