/*
 * Turns text into integers strictly: one stray byte or an out-of-range value gives nothing rather
 * than a partial result. TryStrToInt strips spaces and the sign, then lets IsHexPrefixed choose
 * between ParseHex and ParseDecimal. Both return an unsigned value, and the sign is applied
 * afterwards. StrToInt turns its empty result into EConvertError.
 */
#include "platform/int_convert.h"

#include <string>

#include "platform/errors.h"
#include "platform/format.h"

namespace qv {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Accumulates in 32 bits; a ninth significant digit is an overflow.
std::optional<uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    // Tested before the shift, while the top four bits must still be free, so leading zeros cost
    // nothing: "$000000001" is 1, but "$100000000" is refused.
    if (d < 0 || value > 0x0FFFFFFFu) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return value;
}

// Magnitude up to 2^31, so that the most negative value still converts.
std::optional<uint64_t> ParseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit also keeps the 64-bit product from wrapping, however long the text
    // is.
    if (value > 0x80000000ull) return std::nullopt;
  }
  return value;
}

bool IsHexPrefixed(std::string_view s, size_t& prefixLen) {
  if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
    prefixLen = 1;
    return true;
  }
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    prefixLen = 2;
    return true;
  }
  return false;
}

}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  size_t prefixLen = 0;
  if (IsHexPrefixed(rest, prefixLen)) {
    const auto pattern = ParseHex(rest.substr(prefixLen));
    if (!pattern) return std::nullopt;
    // The pattern is negated as a whole, wrapping like 32-bit arithmetic.
    const uint32_t bits = negative ? 0u - *pattern : *pattern;
    // "$FFFFFFFF" gives -1, and so does "-$1".
    return static_cast<int32_t>(bits);
  }
  const auto magnitude = ParseDecimal(rest);
  if (!magnitude) return std::nullopt;
  // Negated in 64 bits because 2147483648 has no positive int32_t form.
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(*magnitude));
  if (*magnitude > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<int32_t>(*magnitude);
}

std::optional<uint64_t> TryStrToUInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying: after 1844674407370955161 a digit 5 still fits and gives
    // UINT64_MAX, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

int32_t StrToInt(std::string_view text) {
  const auto value = TryStrToInt(text);
  if (!value) {
    const std::string shown(text);
    throw EConvertError(Format("'%s' is not a valid integer value", shown.c_str()));
  }
  return *value;
}

}  // namespace qv
