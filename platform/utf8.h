// Reading UTF-8 a character at a time, for the checks and conversions that
// need each character's code point or length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

/// The first character of a UTF-8 text.
struct Utf8Char {
  uint32_t codePoint = 0;
  /// Its bytes; 0 when the text starts with no well-formed character.
  size_t length = 0;
};

/// The character text starts with; length 0 for an empty text, a cut-short
/// sequence, an overlong form, a surrogate or anything above U+10FFFF.
Utf8Char DecodeUtf8(std::string_view text);

}  // namespace qv
