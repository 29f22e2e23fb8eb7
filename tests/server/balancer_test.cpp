// Two servers over one release behind nginx's stream module on loopback:
// the protocol keeps no state beyond the connection, so any TCP balancer
// spreads updaters over several servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "raw_client.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/child_process.h"
#include "support/release.h"
#include "support/socket_io.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using test::TempDir;

const char* const kNginx = "/usr/sbin/nginx";
const char* const kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";
constexpr int kCap = 2;

// The documented setup, in the foreground and in one process.
std::string StreamConfig(const std::string& prefix, uint16_t listen, uint16_t a, uint16_t b) {
  return "daemon off;\nmaster_process off;\npid " + prefix + "nginx.pid;\nerror_log " + prefix +
         "error.log info;\nload_module " + kStreamModule +
         ";\nevents { worker_connections 256; }\n"
         "stream {\n"
         "  upstream quorvane {\n"
         "    server 127.0.0.1:" +
         std::to_string(a) + ";\n    server 127.0.0.1:" + std::to_string(b) +
         ";\n  }\n"
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(listen) +
         ";\n"
         "    proxy_pass quorvane;\n"
         "    proxy_timeout 24h;\n"
         "  }\n"
         "}\n";
}

class BalancerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kNginx, X_OK) != 0 || ::access(kStreamModule, R_OK) != 0)
      GTEST_SKIP() << "nginx with its stream module is not installed (scripts/packages.txt)";
    test::WriteFiles(release, test::SampleFiles());
    // Every connection through nginx comes from one address: far more of
    // them than this cap stay open once they have spoken.
    auto options = test::TestOptions(release.Path());
    options.maxPerAddress = kCap;
    for (auto& s : servers) s = std::make_unique<server::UpdateServer>(options);
    // Another test may take the port between the probe and nginx's bind: a few tries.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) StartNginx(test::FreePort());
    ASSERT_NE(port, 0) << test::ReadAll(nginxDir.Path() + "error.log");
  }

  void StartNginx(uint16_t listen) {
    std::ofstream(nginxDir.Path() + "nginx.conf", std::ios::trunc)
        << StreamConfig(nginxDir.Path(), listen, servers[0]->Port(), servers[1]->Port());
    nginx = std::make_unique<test::ChildProcess>(
        kNginx,
        std::vector<std::string>{"-p", nginxDir.Path(), "-c", nginxDir.Path() + "nginx.conf", "-e",
                                 nginxDir.Path() + "error.log"});
    // Until it listens or ends (a port taken): the bound is for an nginx that hangs.
    for (int i = 0; i < 6000 && nginx->Running(); ++i) {
      if (test::RawClient(listen).Connected()) {
        port = listen;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    nginx.reset();
  }

  void TearDown() override {
    if (nginx) {
      nginx->Signal(SIGTERM);
      nginx->Wait();
    }
  }

  // One updater in a fresh folder, through nginx: check, run, compare.
  void UpdateAFreshFolder() {
    TempDir host;
    TQuorvaneUpgrade u("127.0.0.1", port, host.Path());
    u.ReadTimeout = 20;
    ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
    ASSERT_EQ(u.PendingCount, static_cast<int32_t>(test::SampleFiles().size()));
    ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
    for (const auto& [name, content] : test::SampleFiles())
      EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
  }

  TempDir release;
  TempDir nginxDir;
  std::unique_ptr<server::UpdateServer> servers[2];
  std::unique_ptr<test::ChildProcess> nginx;
  uint16_t port = 0;
};

TEST_F(BalancerTest, ClientsAreSpreadAndServedOnByTheOtherWhenOneStops) {
  for (int i = 0; i < 4; ++i) UpdateAFreshFolder();
  EXPECT_GT(servers[0]->Accepted(), 0u);
  EXPECT_GT(servers[1]->Accepted(), 0u);

  servers[0]->Stop();
  const uint64_t before = servers[1]->Accepted();
  for (int i = 0; i < 4; ++i) UpdateAFreshFolder();
  EXPECT_EQ(servers[1]->Accepted(), before + 4);
}

TEST_F(BalancerTest, MoreUpdatersThanTheCapPerAddressStayConnectedThroughIt) {
  std::vector<std::unique_ptr<test::RawClient>> idle;
  for (int i = 0; i < 6 * kCap; ++i) {
    idle.push_back(std::make_unique<test::RawClient>(port));
    ASSERT_EQ(idle.back()->Ask(0, "").status, 0) << i;
  }
  UpdateAFreshFolder();
  // Round robin: each server holds more than the cap from nginx's one address.
  EXPECT_GT(servers[0]->OpenConnections(), kCap);
  EXPECT_GT(servers[1]->OpenConnections(), kCap);
  for (auto& c : idle) EXPECT_EQ(c->Ask(1, "app.exe").block, "the host program");
}

}  // namespace
}  // namespace qv
