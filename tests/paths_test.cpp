/*
 * Checks path handling that depends on the text of a path: resolving dots, splitting folder from
 * file name, and deciding whether a path stays in a folder.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace qv {
namespace {

TEST(Paths, NormalizeResolvesDotsLexically) {
  EXPECT_EQ(NormalizePath("/a/b/../c"), "/a/c");
  EXPECT_EQ(NormalizePath("/a/./b//c"), "/a/b/c");
  EXPECT_EQ(NormalizePath("/a/.."), "/");
  // Climbing above the root gives an empty string, unlike "/a/..", which ends exactly at the root.
  EXPECT_EQ(NormalizePath("/.."), "");
  EXPECT_EQ(NormalizePath("/a/b/"), "/a/b/");
}

TEST(Paths, FolderAndFileName) {
  EXPECT_EQ(FolderOf("/host/bin/QuorvaneUpgrade"), "/host/bin/");
  EXPECT_EQ(FileNameOf("/host/bin/QuorvaneUpg.ini"), "QuorvaneUpg.ini");
}

TEST(Paths, StaysInsideByName) {
  test::ScratchFolder dir;
  const std::string& f = dir.Path();
  EXPECT_TRUE(PathStaysInside(f, f + "x.exe"));
  EXPECT_TRUE(PathStaysInside(f, f + "sub/../x.exe"));
  EXPECT_TRUE(PathStaysInside(f, f + "/abs/x.exe"));
  EXPECT_FALSE(PathStaysInside(f, f + "../x.exe"));
  EXPECT_FALSE(PathStaysInside(f, f + "sub/../../x.exe"));
  // The folder itself does not count as a path inside it.
  EXPECT_FALSE(PathStaysInside(f, f));
}

}  // namespace
}  // namespace qv
