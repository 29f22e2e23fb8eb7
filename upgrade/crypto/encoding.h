// Hexadecimal and base64 for keys, hashes and the state files that hold
// them. Each decoder takes only the one text its encoder writes for that
// many bytes (either case for hexadecimal): no blanks, no missing or extra
// padding, no stray bits, nothing after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

/// Lowercase, two digits a byte.
std::string ToHex(const uint8_t* bytes, size_t n);
/// Exactly 2n digits 0-9, a-f or A-F; out is left unspecified on false.
bool FromHex(std::string_view text, uint8_t* out, size_t n);

/// The standard alphabet (+ and /), padded with = to whole groups of four.
std::string ToBase64(const uint8_t* bytes, size_t n);
/// Exactly the text ToBase64 gives for n bytes; out is left unspecified on false.
bool FromBase64(std::string_view text, uint8_t* out, size_t n);

}  // namespace qv
