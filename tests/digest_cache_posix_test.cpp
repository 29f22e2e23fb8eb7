// The digest cache where only POSIX systems go: symbolic links on the way to
// a file, and a file system that stamps whole seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/coarse_time_mount.h"
#include "support/digest_cache_check.h"
#include "support/faulty_file_system.h"
#include "upgrade/check/digest_cache.h"

namespace qv {
namespace {

using namespace digest_cache_check;

INSTANTIATE_TEST_SUITE_P(
    Links, DigestCacheCheckTest,
    ::testing::Values(CacheCase{"NowALinkToTheSameFile",
                                [](const std::string& f) {
                                  std::filesystem::create_directory(f + "real");
                                  ASSERT_EQ(
                                      ::rename((f + "a.dll").c_str(), (f + "real/a.dll").c_str()),
                                      0);
                                  std::filesystem::create_symlink("real/a.dll", f + "a.dll");
                                },
                                {"a.dll"}},
                      CacheCase{"LinkAlongThePath",
                                [](const std::string& f) {
                                  // The file keeps every recorded field; only the way to it
                                  // changed.
                                  ASSERT_EQ(::rename((f + "sub").c_str(), (f + "sub2").c_str()), 0);
                                  std::filesystem::create_directory_symlink("sub2", f + "sub");
                                },
                                {"sub/b.dll"}}));

// --- A file system that stamps whole seconds ---------------------------------

class DigestCacheCoarseTimes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mount_ = new test::CoarseTimeMount; }
  static void TearDownTestSuite() {
    delete mount_;
    mount_ = nullptr;
  }
  void SetUp() override {
    if (!mount_->Ready()) GTEST_SKIP() << mount_->Why();
    static int n = 0;
    folder_ = mount_->Path() + "f" + std::to_string(++n) + "/";
    std::filesystem::create_directories(folder_ + "sub");
  }
  void Write(const std::string& name, const std::string& content) {
    const int fd = ::open((folder_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
  }

  static test::CoarseTimeMount* mount_;
  std::string folder_;
};
test::CoarseTimeMount* DigestCacheCoarseTimes::mount_ = nullptr;

constexpr int64_t kSecondNs = 1000000000;

void WaitForSecondAfter(int64_t ns) {
  while (FileClockNowNs() / kSecondNs <= ns / kSecondNs)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(DigestCacheCoarseTimes, AChangeInTheSecondOfTheReadIsListedNextTime) {
  // a.dll is rewritten after the check read it but in the same second, so
  // every recorded field stays; the cache is written a second later, as by
  // a check that still had much to read. The steps must share one second:
  // each attempt starts just past one.
  bool sameSecond = false;
  for (int attempt = 0; attempt < 10 && !sameSecond; ++attempt) {
    WaitForSecondAfter(FileClockNowNs());
    Write("a.dll", "hello");
    Write("sub/b.dll", "world");
    Write("c.dll", "stale");
    const auto written = LStatIdentity(folder_ + "a.dll");
    ASSERT_TRUE(written);
    ASSERT_EQ(written->ChangedNs % kSecondNs, 0) << "the image keeps finer times";
    std::optional<FileIdentity> rewritten;
    test::FaultyFileSystem fs;
    fs.FailIf = [&](const std::string& op, const std::string& path) {
      if (op == "CreateFile" && path == folder_ + kDigestCacheFileName + kTempSuffix) {
        const int fd = ::open((folder_ + "a.dll").c_str(), O_WRONLY);
        EXPECT_EQ(::pwrite(fd, "HELLO", 5, 0), 5);
        ::close(fd);
        rewritten = LStatIdentity(folder_ + "a.dll");
        WaitForSecondAfter(written->ChangedNs);
      }
      return false;
    };
    ASSERT_EQ(Pending(folder_, true, &fs), (std::vector<std::string>{"c.dll"}));
    ASSERT_TRUE(rewritten);
    sameSecond = *rewritten == *written;
  }
  if (!sameSecond) GTEST_SKIP() << "no attempt ran its steps within one second";
  EXPECT_EQ(Pending(folder_, false), (std::vector<std::string>{"a.dll", "c.dll"}));
  EXPECT_EQ(Pending(folder_, true), (std::vector<std::string>{"a.dll", "c.dll"}));
}

TEST_F(DigestCacheCoarseTimes, AFileChangedInAnEarlierSecondIsRemembered) {
  Write("a.dll", "hello");
  Write("sub/b.dll", "world");
  Write("c.dll", "stale");
  WaitUntilPastChanges(folder_);
  ASSERT_EQ(Pending(folder_, true), (std::vector<std::string>{"c.dll"}));
  PoisonCache(folder_);
  // Only entries the check believes can turn every answer round.
  EXPECT_EQ(Pending(folder_, true), (std::vector<std::string>{"a.dll", "sub/b.dll"}));
}

}  // namespace
}  // namespace qv
