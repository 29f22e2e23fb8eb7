#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(DecodeUtf8, TheFirstCharacterOrNoneWhenItIsNotWellFormed) {
  struct Case {
    std::string text;
    uint32_t codePoint;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"a", 'a', 1},
      {std::string(1, '\0'), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"测试", 0x6D4B, 3},  // only the first character
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"", 0, 0},
      {"\x80", 0, 0},              // a continuation byte first
      {"\xC0\xAF", 0, 0},          // overlong, by its lead byte
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xE6\xB5", 0, 0},  // cut short
      {"\xE6\x41\x8B", 0, 0},
      {"\xB2\xE2", 0, 0},  // code page 936
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.text);
    EXPECT_EQ(got.length, c.length) << c.text;
    if (c.length != 0) {
      EXPECT_EQ(got.codePoint, c.codePoint) << c.text;
    }
  }
}

}  // namespace
}  // namespace qv
