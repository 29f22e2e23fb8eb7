// The manifest against a symbolic link leading out of the folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

const std::string kHello = "hello";

TEST(Manifest, ALinkLeadingOutsideIsNeverCompared) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string secret = outside.Write("secret", kHello);
  ASSERT_EQ(::symlink(secret.c_str(), (dir.Path() + "a.dll").c_str()), 0);
  TQuorvaneUpgrade u("127.0.0.1", 9000, dir.Path());
  u.ParseManifest("0|1\r\na.dll|1|d|32");
  EXPECT_EQ(u.PendingCount, 0);
}

}  // namespace
}  // namespace qv
