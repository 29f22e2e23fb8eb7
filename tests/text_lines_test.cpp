/*
 * Pins down how text is cut into pieces: SplitLines at line breaks, LineReader in the same way but
 * one line per call, and SplitString at a given separator. LineReader is checked against
 * SplitLines itself, so the expected lines are spelled out only once.
 */
#include "platform/text_lines.h"

#include <gtest/gtest.h>

#include "common/file_helpers.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, EveryKindOfBreakEndsALine) {
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
  // Only CR LF in that order is one break; LF CR is two, with an empty line between.
  EXPECT_EQ(SplitLines("a\n\rb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SplitLines("a\r\rb"), (Lines{"a", "", "b"}));
}

TEST(SplitLines, ABreakAtTheEndAddsNoLineButASecondOneDoes) {
  EXPECT_EQ(SplitLines("a\r\n"), (Lines{"a"}));
  EXPECT_EQ(SplitLines("a\r\n\r\n"), (Lines{"a", ""}));
  EXPECT_EQ(SplitLines("\n"), (Lines{""}));
  EXPECT_EQ(SplitLines(""), Lines{});
}

TEST(SplitLines, NulEndsTheText) {
  // The length of 7 is needed: built from the bare literal, the string would already stop at the
  // NUL.
  EXPECT_EQ(SplitLines(std::string("a\nb\0c\nd", 7)), (Lines{"a", "b"}));
  EXPECT_EQ(SplitLines(std::string("\0a", 2)), Lines{});
}

// Read one at a time, the lines are those SplitLines gives.
TEST(LineReader, GivesTheLinesOfSplitLines) {
  for (const std::string& text :
       {std::string("a\r\nb\rc\nd"), std::string("a\n\rb"), std::string("a\r\n\r\n"),
        std::string("\n"), std::string(""), std::string("a\nb\0c\nd", 7), std::string("\0a", 2),
        std::string(1000, '\n')}) {
    LineReader reader(text);
    Lines read;
    // Each view is copied into a string before the next call.
    for (std::string_view line; reader.Next(line);) read.emplace_back(line);
    EXPECT_EQ(read, SplitLines(text)) << text;
  }
}

struct SplitCase {
  const char* text;
  const char* sep;
  Lines pieces;
};
// Makes a failing case show its text instead of raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.text; }

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, CutsAtEveryOccurrence) {
  EXPECT_EQ(SplitString(GetParam().text, GetParam().sep), GetParam().pieces);
}

// Matches are taken from the left without overlap, so "a:::b" cut at "::" leaves ":b". Empty text
// gives no pieces, while a lone separator gives two; an empty separator cuts nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitStringTest,
    ::testing::Values(SplitCase{"", "|", {}}, SplitCase{"abc", "|", {"abc"}},
                      SplitCase{"a|", "|", {"a", ""}}, SplitCase{"|a", "|", {"", "a"}},
                      SplitCase{"a||b", "|", {"a", "", "b"}}, SplitCase{"|", "|", {"", ""}},
                      SplitCase{"a:::b", "::", {"a", ":b"}},
                      SplitCase{"a::::b", "::", {"a", "", "b"}}, SplitCase{"a|b", "", {"a|b"}}));

}  // namespace
}  // namespace qv
