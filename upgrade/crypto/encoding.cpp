#include "upgrade/crypto/encoding.h"

namespace qv {
namespace {

// A vendor's secret key passes through here, so characters are mapped
// without a branch or a table lookup that depends on them; only whether a
// text is valid at all shows in the time taken.

constexpr uint32_t kInvalid = 0xFF;

// All ones when lo <= c <= hi, else zero; c, lo and hi below 256.
uint32_t InRange(uint32_t c, uint32_t lo, uint32_t hi) {
  return ((((c - lo) | (hi - c)) >> 31) & 1) - 1;
}

// The value of one digit, or kInvalid.
uint32_t HexDigit(uint8_t byte) {
  const uint32_t c = byte;
  const uint32_t digit = InRange(c, '0', '9');
  const uint32_t lower = InRange(c, 'a', 'f');
  const uint32_t upper = InRange(c, 'A', 'F');
  const uint32_t valid = digit | lower | upper;
  const uint32_t value = (digit & (c - '0')) | (lower & (c - 'a' + 10)) | (upper & (c - 'A' + 10));
  return (valid & value) | (~valid & kInvalid);
}

char HexChar(uint32_t nibble) {
  // '0' + n, or 'a' + n - 10 from 10 up.
  return static_cast<char>('0' + nibble + (InRange(nibble, 10, 15) & ('a' - '0' - 10)));
}

// The value of one character of the standard alphabet, or kInvalid.
uint32_t Base64Value(uint8_t byte) {
  const uint32_t c = byte;
  const uint32_t upper = InRange(c, 'A', 'Z');
  const uint32_t lower = InRange(c, 'a', 'z');
  const uint32_t digit = InRange(c, '0', '9');
  const uint32_t plus = InRange(c, '+', '+');
  const uint32_t slash = InRange(c, '/', '/');
  const uint32_t valid = upper | lower | digit | plus | slash;
  const uint32_t value = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) |
                         (plus & 62) | (slash & 63);
  return (valid & value) | (~valid & kInvalid);
}

char Base64Char(uint32_t value) {
  const uint32_t upper = InRange(value, 0, 25);
  const uint32_t lower = InRange(value, 26, 51);
  const uint32_t digit = InRange(value, 52, 61);
  const uint32_t plus = InRange(value, 62, 62);
  const uint32_t slash = InRange(value, 63, 63);
  return static_cast<char>((upper & (value + 'A')) | (lower & (value - 26 + 'a')) |
                           (digit & (value - 52 + '0')) | (plus & '+') | (slash & '/'));
}

// Decodes count (2 to 4) characters into count - 1 bytes: 6 bits each, the
// bits left below the last whole byte must be zero.
bool DecodeGroup(const char* text, size_t count, uint8_t* out) {
  uint32_t bits = 0;
  uint32_t invalid = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = Base64Value(static_cast<uint8_t>(text[i]));
    invalid |= value & 0x40;  // only kInvalid has it among the values
    bits = (bits << 6) | (value & 0x3F);
  }
  const size_t spare = (6 * count) % 8;
  invalid |= bits & ((1u << spare) - 1);
  bits >>= spare;
  for (size_t i = count - 1; i-- > 0;) {
    out[i] = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
  return invalid == 0;
}

}  // namespace

std::string ToHex(const uint8_t* bytes, size_t n) {
  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = HexChar(bytes[i] >> 4);
    out[2 * i + 1] = HexChar(bytes[i] & 0x0F);
  }
  return out;
}

bool FromHex(std::string_view text, uint8_t* out, size_t n) {
  if (text.size() / 2 != n || text.size() % 2 != 0) return false;
  uint32_t invalid = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t high = HexDigit(static_cast<uint8_t>(text[2 * i]));
    const uint32_t low = HexDigit(static_cast<uint8_t>(text[2 * i + 1]));
    invalid |= (high | low) & 0x10;  // only kInvalid has it among the digits
    out[i] = static_cast<uint8_t>((high << 4) | (low & 0x0F));
  }
  return invalid == 0;
}

std::string ToBase64(const uint8_t* bytes, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t at = 0; at < n; at += 3) {
    const size_t left = n - at;
    const uint32_t group = (uint32_t{bytes[at]} << 16) |
                           (left > 1 ? uint32_t{bytes[at + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[at + 2]} : 0);
    for (size_t i = 0; i < 4; ++i)
      out += i <= left ? Base64Char((group >> (18 - 6 * i)) & 0x3F) : '=';
  }
  return out;
}

bool FromBase64(std::string_view text, uint8_t* out, size_t n) {
  const size_t whole = n / 3;
  const size_t tail = n % 3;  // bytes in a last, padded group
  if (text.size() % 4 != 0 || text.size() / 4 != whole + (tail != 0)) return false;
  bool valid = true;
  for (size_t g = 0; g < whole; ++g) valid &= DecodeGroup(text.data() + 4 * g, 4, out + 3 * g);
  if (tail != 0) {
    const char* last = text.data() + 4 * whole;
    valid &= DecodeGroup(last, tail + 1, out + 3 * whole);
    valid &= last[3] == '=' && (tail == 2 || last[2] == '=');
  }
  return valid;
}

}  // namespace qv
