/*
 * Takes the lock on one folder twice within a single process; the second try must report
 * HeldElsewhere instead of waiting.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(FolderLock, OneHolderAtATimeAndNoFileLeftBehind) {
  test::TempDir dir;
  {
    const FolderLock first(dir.Path());
    EXPECT_EQ(first.state(), FolderLock::State::Taken);
    const FolderLock second(dir.Path());
    EXPECT_EQ(second.state(), FolderLock::State::HeldElsewhere);
  }
  // Both locks ended with the block. The folder is checked for emptiness while this one is still
  // held.
  const FolderLock again(dir.Path());
  EXPECT_EQ(again.state(), FolderLock::State::Taken);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(FolderLock, AMissingFolderFails) {
  const FolderLock lock("/nonexistent/qv-folder/");
  EXPECT_EQ(lock.state(), FolderLock::State::Failed);
  EXPECT_NE(lock.Error(), 0);
}

}  // namespace
}  // namespace qv
