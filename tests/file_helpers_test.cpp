/*
 * Tests the two helpers that stand between outside input and the rest of the program.
 * GetFileSize64 must give a size or raise, and LoadFromLine must fill an entry from a line split
 * at its bars. The line cases run through one parameterised test that compares the whole exception
 * text; a separate test looks at the fields, which a failed load can leave half changed.
 */
#include "common/file_helpers.h"

#include <gtest/gtest.h>

#include "common/qv_file_object.h"
#include "platform/errors.h"
#include "platform/input_file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(GetFileSize64, SizesAFileAndRaisesForWhatCannotBeOpened) {
  test::TempDir dir;
  EXPECT_EQ(GetFileSize64(dir.Write("a", std::string(12345, 'x'))), 12345);
  EXPECT_EQ(GetFileSize64(dir.Write("empty", "")), 0);
  const std::string missing = dir.Path() + "missing";
  // The system's own text for the missing file, whatever the system.
  InputFile probe;
  ASSERT_FALSE(probe.Open(missing));
  try {
    GetFileSize64(missing);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + missing + "\". " + SysErrorMessage(probe.Error()));
  }
  EXPECT_THROW(GetFileSize64(dir.Path()), EFOpenError);
}

struct LineCase {
  const char* line;
  const char* error;  // nullptr: accepted
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class LoadFromLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LoadFromLineTest, RaisesTheFirstFailingField) {
  TQVFileObject entry;
  try {
    entry.LoadFromLine(GetParam().line);
    EXPECT_EQ(GetParam().error, nullptr) << "accepted: " << GetParam().line;
  } catch (const Exception& e) {
    ASSERT_NE(GetParam().error, nullptr) << e.what();
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}

// Fields are read from left to right and the first bad one raises, so "a.dll|x" complains of the
// size and not of the missing third field. A fifth field is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFromLineTest,
    ::testing::Values(LineCase{"a.dll|10|d|32", nullptr}, LineCase{"a.dll|10|d|32|extra", nullptr},
                      LineCase{"", "List index out of bounds (0)"},
                      LineCase{"a.dll", "List index out of bounds (1)"},
                      LineCase{"a.dll|x", "'x' is not a valid integer value"},
                      LineCase{"a.dll|10", "List index out of bounds (2)"},
                      LineCase{"a.dll|10|d", "List index out of bounds (3)"},
                      LineCase{"a.dll|10|d|", "'' is not a valid integer value"},
                      LineCase{"a.dll|1024 |d|32", "'1024 ' is not a valid integer value"}));

TEST(LoadFromLine, FillsEveryFieldAndKeepsEarlierOnesOnFailure) {
  TQVFileObject entry;
  // Leading spaces pass, and both $ and 0x mean hexadecimal: $400 is 1024 and 0x21 is 33.
  entry.LoadFromLine("sub\\a.dll|  $400|ABCdef|0x21");
  EXPECT_EQ(entry.FileName, "sub\\a.dll");
  EXPECT_EQ(entry.FileSize, 1024);
  EXPECT_EQ(entry.Digest, "ABCdef");
  EXPECT_EQ(entry.Attributes, 33);
  // Only the last field is bad, so the three before it are already overwritten while 33 stays from
  // the first load.
  EXPECT_THROW(entry.LoadFromLine("b.dll|7|x|bad"), EConvertError);
  EXPECT_EQ(entry.FileName, "b.dll");
  EXPECT_EQ(entry.FileSize, 7);
  EXPECT_EQ(entry.Digest, "x");
  EXPECT_EQ(entry.Attributes, 33);
}

}  // namespace
}  // namespace qv
