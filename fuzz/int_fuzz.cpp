// The integer conversion against the rules, computed here another way: by
// the count of significant digits rather than by watching for overflow.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/int_convert.h"

namespace {

bool AllOf(const std::string& s, bool (*ok)(char)) {
  for (char c : s)
    if (!ok(c)) return false;
  // Empty text fails, so a lone sign or a bare "0x" is no number.
  return !s.empty();
}
bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Drops leading zeros so that length bounds the value: "007" gives "7", and "000" gives "0" rather
// than nothing.
std::string Significant(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

std::optional<int32_t> Expected(std::string s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  s = s.substr(i);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s = s.substr(1);
  }
  std::string hex;
  if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X'))
    hex = s.substr(1);
  else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    hex = s.substr(2);
  else {
    if (!AllOf(s, IsDec)) return std::nullopt;
    const std::string digits = Significant(s);
    // Ten digits reach at most 9999999999, which fits 64 bits, so stoull cannot throw; the exact
    // limit is tested next.
    if (digits.size() > 10) return std::nullopt;
    const uint64_t v = std::stoull(digits);
    // The negative side reaches one further: "-2147483648" is taken, "2147483648" is not. Negating
    // in 64 bits keeps that case from overflowing.
    if (negative ? v > 2147483648ull : v > 2147483647ull) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
  }
  if (!AllOf(hex, IsHex)) return std::nullopt;
  const std::string digits = Significant(hex);
  if (digits.size() > 8) return std::nullopt;
  const uint32_t bits = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
  // Hexadecimal is a 32-bit pattern, not a magnitude: "$FFFFFFFF" gives -1. A minus sign negates
  // modulo 2^32, so "-$FFFFFFFF" gives 1.
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<int32_t> got = qv::TryStrToInt(text);
  const std::optional<int32_t> want = Expected(text);
  // Both sides must first agree on whether the text is a number, which makes reading want below
  // valid.
  QV_FUZZ_ASSERT(got.has_value() == want.has_value());
  if (got) QV_FUZZ_ASSERT(*got == *want);
  return 0;
}
