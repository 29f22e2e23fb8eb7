// Writing the ini through a symbolic link and against mode bits, the POSIX
// way of each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(IniWrite, FollowsALinkAndKeepsThePermissions) {
  test::TempDir dir;
  const std::string real = dir.Write("real/Up.ini", "[UpgradeConfig]\nAppName=X\n");
  ::chmod(real.c_str(), 0640);
  const std::string link = dir.Path() + "Up.ini";
  ASSERT_EQ(::symlink("real/Up.ini", link.c_str()), 0);
  WriteIniString(link, "UpgradeConfig", "IsUpgrade", "False", RealFileSystem());
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::ReadAll(real), "[UpgradeConfig]\nAppName=X\nIsUpgrade=False\n");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

std::string WriteError(const std::string& path, IFileSystem& fs) {
  return test::ErrorOf([&] { WriteIniString(path, "UpgradeConfig", "IsUpgrade", "True", fs); });
}

TEST(IniWrite, AReadOnlyFileIsNotWritten) {
  test::TempDir dir;
  const std::string path = dir.Write("Up.ini", "[UpgradeConfig]\n");
  ::chmod(path.c_str(), 0444);  // refused by its mode bits, also for root
  EXPECT_EQ(WriteError(path, RealFileSystem()), "Unable to write to " + path);
  EXPECT_EQ(test::ReadAll(path), "[UpgradeConfig]\n");
}

}  // namespace
}  // namespace qv
