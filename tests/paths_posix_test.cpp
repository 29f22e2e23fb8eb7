// Symbolic links made the POSIX way; tests/windows has the junctions.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(Paths, ALinkOnDiskThatLeadsOutsideIsRefused) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string& f = dir.Path();
  ASSERT_EQ(::symlink(outside.Path().c_str(), (f + "out").c_str()), 0);
  // The target file is never created in the other folder, so this link is refused for where it
  // leads, not for what is there.
  ASSERT_EQ(::symlink((outside.Path() + "file").c_str(), (f + "leak.dll").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", (f + "dangling").c_str()), 0);
  dir.Write("real/x", "");
  ASSERT_EQ(::symlink((f + "real").c_str(), (f + "inner").c_str()), 0);
  EXPECT_FALSE(PathStaysInside(f, f + "out/x.exe"));
  EXPECT_FALSE(PathStaysInside(f, f + "leak.dll"));
  EXPECT_FALSE(PathStaysInside(f, f + "dangling"));
  EXPECT_TRUE(PathStaysInside(f, f + "inner/x"));
  // None of these folders exist yet, and a path still to be created counts as inside.
  EXPECT_TRUE(PathStaysInside(f, f + "new/deeper/file"));
}

TEST(Paths, FolderBoundsTellsWhetherALinkLiesAlongThePath) {
  test::TempDir dir;
  const std::string& f = dir.Path();
  dir.Write("real/x", "");
  dir.Write("plain/y", "");
  // A relative target is resolved from the folder holding the link, so this one leads to the real
  // folder beside it.
  ASSERT_EQ(::symlink("real", (f + "inner").c_str()), 0);
  ASSERT_EQ(::symlink("real/x", (f + "alias").c_str()), 0);
  const FolderBounds bounds(f);
  struct Case {
    std::string path;
    bool inside, linkFree;
  };
  // The last path contains no link, yet it is expected to report false for link-free as well,
  // because it leaves the folder.
  for (const Case& c : {Case{f + "plain/y", true, true}, Case{f + "missing/z", true, true},
                        Case{f + "inner/x", true, false}, Case{f + "alias", true, false},
                        Case{f + "../elsewhere", false, false}}) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the check below.
    bool linkFree = !c.linkFree;
    EXPECT_EQ(bounds.Contains(c.path, &linkFree), c.inside) << c.path;
    EXPECT_EQ(linkFree, c.linkFree) << c.path;
    EXPECT_EQ(PathStaysInside(f, c.path), c.inside) << c.path;
  }
  // The path is normalized first, which drops the "./"; the name is what remains after the folder.
  EXPECT_EQ(bounds.NameOf(NormalizePath(f + "plain/./y")), "plain/y");
}

// A name joined here is judged by the folder check alone: what Windows
// refuses is an ordinary file name on this system.
TEST(Paths, EveryListedNameIsLeftToTheFolderCheck) {
  for (const char* name : {"CON", "nul.txt", "a:b", "dot.", "blank ", "q?.txt", "sub\\x"})
    EXPECT_TRUE(ListedNameAllowed(name)) << name;
}

}  // namespace
}  // namespace qv
