/*
 * Takes the newest change or modification time found under a folder, then creates, stamps and
 * removes a probe file there until the file system gives one a later time.
 */
#include "support/past_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_identity.h"
#include "support/temp_dir.h"

namespace qv::test {

void WaitUntilPastChanges(const std::string& folder) {
  int64_t last = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(FsPath(folder)))
    if (const auto id = LStatIdentity(Utf8Path(e.path())))
      last = std::max({last, id->ChangedNs, id->ModifiedNs});
  const std::string probe = folder + "probe.@_tmp";
  for (;;) {
    ASSERT_FALSE(std::filesystem::exists(FsPath(probe)));
    ASSERT_TRUE(std::ofstream(FsPath(probe), std::ios::binary));
    const auto id = LStatIdentity(probe);
    std::filesystem::remove(FsPath(probe));
    ASSERT_TRUE(id);
    // Both stamps must be strictly later: an equal one could belong to the same clock step as the
    // last change.
    if (std::min(id->ChangedNs, id->ModifiedNs) > last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qv::test
