#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct Utf8Case {
  const char* text;
  bool valid;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, OnlyWellFormedUtf8Passes) {
  EXPECT_EQ(IsValidUtf8(GetParam().text), GetParam().valid) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test,
                         ::testing::Values(Utf8Case{"plain", true}, Utf8Case{"测试", true},
                                           Utf8Case{"\xF0\x9F\x98\x80", true},
                                           Utf8Case{"\xB2\xE2\xCA\xD4", false},  // GBK
                                           Utf8Case{"\xC0\xAF", false},          // overlong
                                           Utf8Case{"\xED\xA0\x80", false},      // surrogate
                                           Utf8Case{"\xF4\x90\x80\x80", false},  // > U+10FFFF
                                           Utf8Case{"\xE6\xB5", false}));        // cut short

TEST(CodePageToUtf8, DecodesCodePage936) {
  EXPECT_EQ(CodePageToUtf8("\xB2\xE2\xCA\xD4.txt"), "测试.txt");
  EXPECT_EQ(CodePageToUtf8("\xA4"), "\xEF\xBF\xBD");  // cut short
  const std::string odd = CodePageToUtf8(
      "a\xFF"
      "b");
  EXPECT_TRUE(IsValidUtf8(odd));
  EXPECT_EQ(odd.front(), 'a');
  EXPECT_EQ(odd.back(), 'b');
}

// Every system reads a bad byte alike: it alone becomes U+FFFD and reading
// goes on with the next one; a character cut short by the end is one U+FFFD.
TEST(CodePageToUtf8, EachBadByteBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string gb, utf8;
  } cases[] = {{"a\xFF"
                "b",
                "a" + r + "b"},
               {"\x80z", r + "z"},
               {"\x81 z", r + " z"},
               {"\x81\x30 0", r + "0 0"},
               {"\xB2\xE2\xA4", "\xE6\xB5\x8B" + r},
               {"\x81\x30\x81", r}};
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(c.gb), c.utf8) << c.gb;
}

TEST(CodePageToUtf8, DecodesFourByteForms) {
  EXPECT_EQ(CodePageToUtf8("\x81\x30\x81\x30"), "\xC2\x80");          // U+0080
  EXPECT_EQ(CodePageToUtf8("\x90\x30\x81\x30"), "\xF0\x90\x80\x80");  // U+10000
}

TEST(AsUtf8, KeepsUtf8AsItIs) {
  EXPECT_EQ(AsUtf8("测试"), "测试");
  EXPECT_EQ(AsUtf8("\xC4\xE3\xBA\xC3"), "你好");
}

}  // namespace
}  // namespace qv
