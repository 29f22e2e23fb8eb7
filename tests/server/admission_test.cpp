// What one host's silent or stalled sockets can take from everybody else:
// a cap per address on connections that have not yet sent a request, a clock
// from accept, a time limit on replies that make no progress, and the oldest
// silent socket giving way when the server is full.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/wire.h"
#include "raw_client.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/release.h"
#include "support/script_server.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using test::RawClient;
using test::RequestFrame;
using test::TempDir;

// The server acts on its own time: a bounded number of looks.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class AdmissionTest : public ::testing::Test {
 protected:
  AdmissionTest() { test::WriteFiles(release, test::SampleFiles()); }

  void Serve(const std::function<void(server::ServerOptions&)>& adjust) {
    auto options = test::TestOptions(release.Path());
    // One loop: a connection is counted as served before the next accept.
    options.loops = 1;
    adjust(options);
    server = std::make_unique<server::UpdateServer>(options);
  }

  std::unique_ptr<RawClient> Silent(const std::string& source = "") {
    auto c = std::make_unique<RawClient>(server->Port(), 0, source);
    EXPECT_TRUE(c->Connected());
    return c;
  }

  TempDir release;
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(AdmissionTest, SilentSocketsFromOneAddressBeyondTheCapAreRefused) {
  // No grace: every silent socket counts from accept.
  Serve([](auto& o) {
    o.maxPerAddress = 3;
    o.addressGrace = std::chrono::milliseconds(0);
  });
  // Updaters that checked do not count, however many stay open.
  std::vector<std::unique_ptr<RawClient>> spoke;
  for (int i = 0; i < 5; ++i) {
    spoke.push_back(Silent());
    ASSERT_EQ(spoke.back()->Ask(0, "").status, 0);
  }
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(Silent());
  ASSERT_TRUE(Eventually([&] { return server->WaitingConnections() == 3; }));
  auto beyond = Silent();
  EXPECT_TRUE(beyond->WaitForClose());
  // Another address has its own count.
  auto other = Silent("127.0.0.2");
  EXPECT_EQ(other->Ask(0, "").status, 0);
  // A silent one that speaks makes room for the next.
  ASSERT_EQ(silent[0]->Ask(0, "").status, 0);
  auto next = Silent();
  EXPECT_EQ(next->Ask(1, "app.exe").block, "the host program");
  for (auto& c : spoke) EXPECT_EQ(c->Ask(1, "lib\\plugins\\extra.dll").block, "an extra");
}

TEST_F(AdmissionTest, NoCapWhenTurnedOff) {
  Serve([](auto& o) { o.maxPerAddress = 0; });
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(Silent());
  ASSERT_TRUE(Eventually([&] { return server->WaitingConnections() == 100; }));
  for (auto& c : silent) ASSERT_EQ(c->Ask(0, "").status, 0);
}

// The request clock runs from accept: a socket that never sends a byte is
// closed as one that stops halfway, while one that completed a request stays.
TEST_F(AdmissionTest, ASocketThatNeverSpeaksIsClosedAfterTheRequestTimeout) {
  Serve([](auto& o) { o.requestTimeout = std::chrono::milliseconds(200); });
  RawClient idle(server->Port());
  ASSERT_EQ(idle.Ask(0, "").status, 0);
  auto silent = Silent();
  EXPECT_TRUE(silent->WaitForClose());
  EXPECT_EQ(idle.Ask(1, "app.exe").block, "the host program");
}

TEST_F(AdmissionTest, AReaderThatStopsReadingIsClosedAfterTheSendTimeout) {
  constexpr size_t kBig = 16u << 20;
  release.Write("big.bin", std::string(kBig, 'b'));
  Serve([](auto& o) { o.sendTimeout = std::chrono::milliseconds(300); });
  RawClient idle(server->Port());
  ASSERT_EQ(idle.Ask(0, "").status, 0);
  // A small window: the server is blocked long before the file is out, in
  // one body or in the second of several pieces.
  const std::vector<std::pair<std::string, size_t>> requests = {
      {RequestFrame(cmdGetFile, "big.bin"), 5 + kBig},
      {RequestFrame(cmdGetRanges,
                    wire::RangesRequestText({{0, 4096}, {4096, kBig - 4096}, {0, 1}}, "big.bin")),
       1 + wire::kRangesReplyHeadSize + kBig + 1}};
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (const auto& [frame, replySize] : requests) {
    stalled.push_back(std::make_unique<RawClient>(server->Port(), 4096));
    stalled.back()->Send(frame);
    std::string first;
    ASSERT_TRUE(stalled.back()->Read(replySize - kBig + 4096, first));
  }
  // Not a byte more read until the server has given up on them.
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 1; }));
  for (size_t i = 0; i < requests.size(); ++i) {
    std::string rest;
    EXPECT_FALSE(stalled[i]->Read(kBig - 4096, rest)) << i;
  }
  // The idle updater is on the long idle time and still served.
  EXPECT_EQ(idle.Ask(1, "app.exe").block, "the host program");
}

TEST_F(AdmissionTest, SilentSocketsAtTheLimitMakeRoomForAnUpdaterFromAnotherAddress) {
  // No grace, so no moment to send a check either: a silent socket goes
  // before one that spoke at once.
  Serve([](auto& o) {
    o.maxConnections = 4;
    o.maxPerAddress = 4;
    o.addressGrace = std::chrono::milliseconds(0);
  });
  auto spoke = Silent("127.0.0.2");
  ASSERT_EQ(spoke->Ask(0, "").status, 0);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(Silent("127.0.0.2"));
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 4; }));

  TempDir host;
  TQuorvaneUpgrade u("127.0.0.1", server->Port(), host.Path());
  u.ReadTimeout = 20;
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  for (const auto& [name, content] : test::SampleFiles())
    EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
  // The oldest silent socket gave way; the others and the one that spoke stay.
  EXPECT_TRUE(silent[0]->WaitForClose());
  EXPECT_EQ(server->OpenConnections(), 4);
  EXPECT_EQ(spoke->Ask(1, "app.exe").block, "the host program");
  ASSERT_EQ(silent[1]->Ask(0, "").status, 0);
  ASSERT_EQ(silent[2]->Ask(0, "").status, 0);
  // No silent one left: the next takes the place of the connection idle the
  // longest, the updater's, and those that spoke since stay.
  auto next = Silent();
  EXPECT_EQ(next->Ask(0, "").status, 0);
  EXPECT_EQ(spoke->Ask(0, "").status, 0);
  EXPECT_EQ(silent[1]->Ask(0, "").status, 0);
  EXPECT_EQ(server->OpenConnections(), 4);
}

// Connections that spoke and then keep the first byte of their next request
// always pending are neither silent nor idle. At the limit their address is
// refused more, and an updater from another address takes room from it.
TEST_F(AdmissionTest, AnAddressKeepingRequestsHalfSentCannotHoldEveryPlace) {
  Serve([](auto& o) {
    o.maxConnections = 6;
    o.maxPerAddress = 4;
    o.requestTimeout = std::chrono::hours(1);
  });
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(Silent("127.0.0.2"));
    ASSERT_EQ(held.back()->Ask(0, "").status, 0);
    held.back()->Send(RequestFrame(0, "").substr(0, 1));
  }
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 6; }));
  EXPECT_TRUE(Silent("127.0.0.2")->WaitForClose());

  TempDir host;
  TQuorvaneUpgrade u("127.0.0.1", server->Port(), host.Path());
  u.ReadTimeout = 20;
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  for (const auto& [name, content] : test::SampleFiles())
    EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
  // The oldest of them gave way; the others finish their request and stay.
  EXPECT_TRUE(held[0]->WaitForClose());
  for (size_t i = 1; i < held.size(); ++i) {
    held[i]->Send(RequestFrame(0, "").substr(1));
    EXPECT_EQ(held[i]->ReadReply().status, 0) << i;
  }
}

// An office behind one address: every updater connects, then all send their
// check at once. Within the grace none of them counts against the cap.
TEST_F(AdmissionTest, ABurstFromOneAddressIsServedWhateverTheCap) {
  Serve([](auto& o) {
    o.maxPerAddress = 4;
    o.addressGrace = std::chrono::seconds(60);  // the burst is never slower
  });
  constexpr int kBurst = 200;
  std::vector<std::unique_ptr<RawClient>> burst;
  for (int i = 0; i < kBurst; ++i) burst.push_back(Silent());
  for (auto& c : burst) c->Send(RequestFrame(0, ""));
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(burst[i]->ReadReply().status, 0) << i;
  EXPECT_EQ(server->OpenConnections(), kBurst);
}

TEST_F(AdmissionTest, AtTheLimitTheLongestIdleConnectionMakesRoomForAnUpdater) {
  Serve([](auto& o) {
    o.maxConnections = 3;
    o.idleTimeout = o.idleFloor = std::chrono::hours(1);
  });
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(Silent());
    ASSERT_EQ(idle.back()->Ask(0, "").status, 0);
  }
  TempDir host;
  TQuorvaneUpgrade u("127.0.0.1", server->Port(), host.Path());
  u.ReadTimeout = 20;
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  for (const auto& [name, content] : test::SampleFiles())
    EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
  EXPECT_TRUE(idle[0]->WaitForClose());
  EXPECT_EQ(idle[1]->Ask(1, "app.exe").block, "the host program");
  EXPECT_EQ(idle[2]->Ask(1, "app.exe").block, "the host program");
}

TEST_F(AdmissionTest, AFullServerShortensTheIdleTimeDownToItsFloor) {
  Serve([](auto& o) {
    o.maxConnections = 4;
    o.idleTimeout = std::chrono::hours(1);
    o.idleFloor = std::chrono::milliseconds(300);
  });
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(Silent());
    ASSERT_EQ(idle.back()->Ask(0, "").status, 0);
  }
  // Full: the idle time is the floor, and the longest idle goes. With room
  // again, the idle time is long once more; who else went with it depends
  // on the sweep.
  EXPECT_TRUE(idle[0]->WaitForClose());
  EXPECT_LT(server->OpenConnections(), 4);
}

// The window checks, its user reads the list, and meanwhile the server closes
// the idle connection. The updater checks again on a new one before its first
// download, and goes on only with the manifest its user saw.
TEST_F(AdmissionTest, AnUpdaterWhoseIdleConnectionWasClosedChecksAgainBeforeDownloading) {
  Serve([](auto& o) { o.idleTimeout = o.idleFloor = std::chrono::milliseconds(200); });
  for (const bool republished : {false, true}) {
    TempDir host;
    TQuorvaneUpgrade u("127.0.0.1", server->Port(), host.Path());
    u.ReadTimeout = 20;
    ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
    ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 0; }));
    if (republished) {
      release.Write("app.exe", "the next host program");
      server->Republish();
    }
    EXPECT_EQ(test::RunFromOtherThread(u), !republished) << u.ErrorText;
    if (republished) {
      EXPECT_EQ(u.ErrorText, "更新清单在检查期间已改变,请重新检查!");
      EXPECT_FALSE(std::filesystem::exists(host.Path() + "app.exe"));
    } else {
      for (const auto& [name, content] : test::SampleFiles())
        EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
    }
  }
}

// Descriptors of this process below the soft limit it would need for free
// more to be free.
rlim_t LimitLeaving(int free) {
  std::vector<int> open;
  DIR* dir = ::opendir("/proc/self/fd");
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) open.push_back(std::atoi(e->d_name));
  ::closedir(dir);
  rlim_t limit = 0;
  for (;;) {
    const auto below = std::count_if(open.begin(), open.end(),
                                     [&](int fd) { return static_cast<rlim_t>(fd) < limit; });
    if (static_cast<rlim_t>(limit) - static_cast<rlim_t>(below) == static_cast<rlim_t>(free))
      return limit;
    ++limit;
  }
}

// The soft descriptor limit of this process while it lives.
struct DescriptorLimitFor {
  explicit DescriptorLimitFor(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorLimitFor() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  rlimit saved{};
};

// The server and its clients share this process's descriptors: the last
// client's socket takes the last one, and the server's accept finds none.
TEST_F(AdmissionTest, NoFreeDescriptorMakesRoomAsAFullServerDoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's runtime opens descriptors of its own (a pipe to test
  // memory, its reports) and fails falsely without them; the real server
  // under a low limit is tested as a program
  // (ServerProgram.TheDescriptorLimitIsALimitLikeTheOthers).
  GTEST_SKIP() << "needs a process whose every descriptor is its own";
#endif
  Serve([](auto& o) { o.maxPerAddress = 0; });
  constexpr int kSilent = 8;
  std::vector<std::unique_ptr<RawClient>> silent;
  DescriptorLimitFor limit(LimitLeaving(2 * kSilent + 1));
  for (int i = 0; i < kSilent; ++i) silent.push_back(Silent());
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == kSilent; }));
  RawClient updater(server->Port());
  ASSERT_TRUE(updater.Connected());
  EXPECT_EQ(updater.Ask(0, "").block, server->Current()->Text() + '\0');
  EXPECT_TRUE(silent[0]->WaitForClose());
  EXPECT_EQ(server->OpenConnections(), kSilent);
}

}  // namespace
}  // namespace qv
