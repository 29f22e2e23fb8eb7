#include "support/past_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file_identity.h"

namespace qv::test {

void WaitUntilPastChanges(const std::string& folder) {
  int64_t last = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (const auto id = LStatIdentity(e.path().string()))
      last = std::max({last, id->ChangedNs, id->ModifiedNs});
  const std::string probe = folder + "probe.@_tmp";
  for (;;) {
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto id = LStatIdentity(probe);
    std::filesystem::remove(probe);
    ASSERT_TRUE(id);
    if (std::min(id->ChangedNs, id->ModifiedNs) > last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qv::test
