// Text to 32-bit integer by the rules settings and manifests rely on:
// optional leading spaces, a sign, then decimal digits or a hexadecimal
// prefix ("$", "x", "X", "0x", "0X") with at most eight significant digits
// taken as a 32-bit pattern; nothing may follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

/// The value of text, or nothing when text is not an integer by the rules.
std::optional<int32_t> TryStrToInt(std::string_view text);

/// An unsigned 64-bit decimal number made of digits only, or nothing.
std::optional<uint64_t> TryStrToUInt64(std::string_view text);

/// The value of one hexadecimal digit, either case; -1 for any other byte.
int HexDigit(char c);

/// The value of text; raises EConvertError "'text' is not a valid integer value".
int32_t StrToInt(std::string_view text);

}  // namespace qv
