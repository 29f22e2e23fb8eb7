/*
 * Checks the conversion of text to a 32-bit integer in both its forms. One table of texts runs
 * through TryStrToInt, which answers a bad text with an empty optional, and a single test has
 * StrToInt raise EConvertError with the text quoted. The table fixes the grammar: leading spaces,
 * one sign, then decimal digits or hex after $, x or 0x, and nothing behind them.
 */
#include "platform/int_convert.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace qv {
namespace {

struct IntCase {
  const char* text;
  bool valid;
  int32_t value;
};
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.text; }

class IntConvertTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntConvertTest, ConvertsByTheRules) {
  const IntCase& c = GetParam();
  const auto got = TryStrToInt(c.text);
  // Has to end the test on a mismatch, as the dereference below needs a value.
  ASSERT_EQ(got.has_value(), c.valid) << "'" << c.text << "'";
  if (c.valid) {
    EXPECT_EQ(*got, c.value) << "'" << c.text << "'";
  }
}

// Hex digits are taken as a 32-bit pattern, so $FFFFFFFF is -1 and $80000000 is INT32_MIN, while
// decimal 2147483648 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntConvertTest,
    ::testing::Values(
        IntCase{"9000", true, 9000}, IntCase{"  1024", true, 1024}, IntCase{"+12", true, 12},
        IntCase{"-12", true, -12}, IntCase{"0009000", true, 9000}, IntCase{"$2328", true, 9000},
        IntCase{"$400", true, 1024}, IntCase{"0x400", true, 1024}, IntCase{"0X400", true, 1024},
        IntCase{"x400", true, 1024}, IntCase{"X400", true, 1024}, IntCase{"$aBcD", true, 0xabcd},
        IntCase{"$FFFFFFFF", true, -1}, IntCase{"$80000000", true, INT32_MIN},
        IntCase{"$000000000001", true, 1}, IntCase{"-$10", true, -16},
        IntCase{"2147483647", true, INT32_MAX}, IntCase{"-2147483648", true, INT32_MIN},
        IntCase{"2147483648", false, 0}, IntCase{"-2147483649", false, 0},
        IntCase{"99999999999999999999", false, 0}, IntCase{"$100000000", false, 0},
        IntCase{"", false, 0}, IntCase{" ", false, 0}, IntCase{"+", false, 0},
        IntCase{"-", false, 0}, IntCase{"$", false, 0}, IntCase{"0x", false, 0},
        IntCase{"1024 ", false, 0}, IntCase{"\t1024", false, 0}, IntCase{"90x", false, 0},
        IntCase{"00x10", false, 0}, IntCase{"- 1", false, 0}, IntCase{"1e3", false, 0},
        IntCase{"$G", false, 0}, IntCase{"0x1g", false, 0}));

TEST(StrToInt, RaisesWithTheTextInTheMessage) {
  try {
    StrToInt("1024 ");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1024 ' is not a valid integer value");
  }
}

}  // namespace
}  // namespace qv
