// Reading a file whole or up to a bound, never more than the bound.
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(InputFile, ReadRestStopsAtItsBoundOrTheEnd) {
  test::TempDir dir;
  const std::string big(200000, 'x');  // more than one internal buffer
  dir.Write("f", big);
  const struct {
    size_t max;
    size_t expected;
  } cases[] = {{0, 0},           {5, 5},           {65536, 65536},   {65537, 65537},
               {199999, 199999}, {200000, 200000}, {200001, 200000}, {std::string::npos, 200000}};
  for (const auto& c : cases) {
    InputFile file;
    ASSERT_TRUE(file.Open(dir.Path() + "f"));
    // The text starts non-empty, so the comparison below also shows that ReadRest appends, and
    // that the bound counts the bytes added and not the length of the text: a bound of 5 gives
    // "head:xxxxx".
    std::string text = "head:";
    EXPECT_TRUE(file.ReadRest(text, c.max)) << c.max;
    EXPECT_EQ(text, "head:" + big.substr(0, c.expected)) << c.max;
  }
}

TEST(InputFile, ReadAtLeavesTheReadPositionAlone) {
  test::TempDir dir;
  dir.Write("f", "0123456789");
  InputFile file;
  ASSERT_TRUE(file.Open(dir.Path() + "f"));
  char buf[8] = {};
  EXPECT_EQ(file.ReadAt(buf, 3, 4), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  // Only bytes 8 and 9 remain from offset 8 of the ten, so asking for 8 gives 2; at offset 10, the
  // end, the result is 0.
  EXPECT_EQ(file.ReadAt(buf, 8, 8), 2);
  EXPECT_EQ(file.ReadAt(buf, 8, 10), 0);
  // Still reads from the start, which would fail had ReadAt moved the position.
  EXPECT_EQ(file.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "01");
}

TEST(InputFile, AFolderIsNoFile) {
  test::TempDir dir;
  InputFile file;
  EXPECT_FALSE(file.Open(dir.Path()));
  EXPECT_NE(file.Error(), 0);
}

}  // namespace
}  // namespace qv
