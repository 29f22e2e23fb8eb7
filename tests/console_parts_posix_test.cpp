// Finding the program folder through a symbolic link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "console/options.h"
#include "console/program_folder.h"
#include "support/temp_dir.h"

namespace qv::console {
namespace {

// The folder is the one the system names, whatever the text looks like:
// links and ".." are resolved by the kernel, not by the text.
TEST(FindProgramFolder, TheFolderIsTheOneTheSystemNames) {
  test::TempDir root;
  root.Write("elsewhere/app/x", "");
  root.Write("app/x", "");
  ASSERT_EQ(::symlink((root.Path() + "elsewhere/app").c_str(), (root.Path() + "link").c_str()), 0);
  const std::string cwd = std::filesystem::current_path().string() + "/";
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {{".", cwd},
               {root.Path() + "link/..", root.Path() + "elsewhere/"},
               {root.Path() + "link", root.Path() + "elsewhere/app/"},
               {root.Path() + "link/../app/", root.Path() + "elsewhere/app/"},
               {root.Path() + "app/../app", root.Path() + "app/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Options o;
    o.folder = c.given;
    o.settingsArgs = {"-ServerHost=h"};
    ProgramFolder folder;
    std::string error;
    ASSERT_TRUE(FindProgramFolder(o, "/usr/bin/quorvane-update", folder, error)) << error;
    EXPECT_EQ(folder.path, c.expected);
    EXPECT_EQ(folder.iniFileName, folder.path + "QuorvaneUpg.ini");
  }
}

}  // namespace
}  // namespace qv::console
