// Writing a whole file by a new file and a rename: the old content stays
// until the new one is complete, and a failure names its own cause.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/error_of.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(WriteFileAtomically, ReplacesTheWholeFile) {
  test::TempDir dir;
  dir.Write("f", "old and longer");
  WriteFileAtomically(RealFileSystem(), dir.Path() + "f", "new", 0644);
  EXPECT_EQ(test::ReadAll(dir.Path() + "f"), "new");
  EXPECT_EQ(test::ReadAll(dir.Path() + "f.@_tmp"), "<missing>");
}

// The error carries the rename's own cause, whatever errno an earlier call left.
TEST(WriteFileAtomically, AFailedRenameNamesItsCauseAndKeepsTheOldFile) {
  test::TempDir dir;
  dir.Write("f", "old");
  dir.Write("folder/inside", "x");
  test::FaultyFileSystem fs;
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "ReplaceFile"; };
  const struct {
    IFileSystem& fs;
    std::string name;
    int cause;
  } cases[] = {{fs, "f", EACCES}, {RealFileSystem(), "folder", EISDIR}};
  for (const auto& c : cases) {
    errno = ENOENT;
    const std::string error =
        test::ErrorOf([&] { WriteFileAtomically(c.fs, dir.Path() + c.name, "new", 0644); });
    EXPECT_NE(error.find(std::strerror(c.cause)), std::string::npos) << error;
    EXPECT_EQ(test::ReadAll(dir.Path() + c.name + ".@_tmp"), "<missing>") << c.name;
  }
  EXPECT_EQ(test::ReadAll(dir.Path() + "f"), "old");
  EXPECT_EQ(test::ReadAll(dir.Path() + "folder/inside"), "x");
}

}  // namespace
}  // namespace qv
