// What the server does with requests a real updater never sends, and with
// many clients at once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "common/wire.h"
#include "raw_client.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/script_server.h"

namespace qv {
namespace {

using test::BE32;
using test::RawClient;
using test::RequestFrame;
using test::TempDir;

// Threads of this process, from the kernel's own count.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The label "Threads:" is eight characters long, so substr(8) leaves the blank and the number,
  // and stoi skips the blank. A file that can't be opened ends the loop at once and gives -1.
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The server isn't started with the fixture, so each test can set its own limits through Serve
// first. Member order matters: release is built from top's path, and server, declared last, is
// destroyed before the folder it publishes from.
class DefencesTest : public ::testing::Test {
 protected:
  DefencesTest() : release(top.Path() + "release/") { test::WriteFiles(top, Layout()); }

  static test::Files Layout() {
    // outside.txt lies beside the published folder, so a name that climbs out of release/ would
    // reach a real file and not merely a missing one.
    test::Files files{{"outside.txt", "not published"}};
    for (const auto& [name, content] : test::SampleFiles()) files["release/" + name] = content;
    return files;
  }

  // Starts the server on an ephemeral set of test options after adjust has changed them; an empty
  // adjust leaves them alone. Until this runs, server is null and Manifest can't be called.
  void Serve(const std::function<void(server::ServerOptions&)>& adjust = {}) {
    auto options = test::TestOptions(release);
    if (adjust) adjust(options);
    server = std::make_unique<server::UpdateServer>(options);
  }

  std::string Manifest() const { return server->Current()->Text(); }

  TempDir top;
  std::string release;
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(DefencesTest, NamesNotListedAreRefusedAndTheConnectionStays) {
  Serve();
  RawClient c(server->Port());
  // Listed names use backslashes and exact case, so "lib/core.dll" and "LIB\\CORE.DLL" are refused
  // though the file exists. The explicit length 8 keeps the trailing NUL, without which the name
  // would be the listed app.exe. The 32768-byte name still fits the frame limit, so it is refused
  // as a name and the connection stays.
  const std::vector<std::string> names = {"nope",
                                          "outside.txt",
                                          "..\\outside.txt",
                                          "../outside.txt",
                                          "lib\\..\\..\\outside.txt",
                                          "lib\\..\\app.exe",
                                          "./app.exe",
                                          "/etc/passwd",
                                          release + "app.exe",
                                          "C:\\app.exe",
                                          "lib/core.dll",
                                          "LIB\\CORE.DLL",
                                          "lib",
                                          std::string("app.exe\0", 8),
                                          "",
                                          std::string(32768, 'n')};
  for (const std::string& name : names) {
    const RawClient::Reply reply = c.Ask(1, name);
    EXPECT_EQ(reply.status, 2) << name;
    EXPECT_EQ(reply.block, "no such file") << name;
  }
  EXPECT_EQ(c.Ask(0, "").block, Manifest() + '\0');
  EXPECT_EQ(c.Ask(1, "lib\\plugins\\extra.dll").block, "an extra");
}

TEST_F(DefencesTest, ALengthOutOfBoundsClosesTheConnection) {
  Serve();
  // One command byte, the longest name of 32768 bytes, and the overhead allowed for ranges.
  constexpr int32_t kLongest = 1 + 32768 + wire::kMaxRangesOverhead;
  // Zero leaves no room even for the command byte, and kLongest + 1 is the first length above the
  // limit. Each length needs a fresh client, because the one before has been closed.
  for (int32_t length : {0, kLongest + 1, 0x7fffffff, -1}) {
    RawClient c(server->Port());
    c.Send(BE32(length) + std::string(16, '\x01'));
    EXPECT_TRUE(c.WaitForClose()) << length;
  }
}

TEST_F(DefencesTest, AFrameIsReadByItsLengthWhereverItIsCut) {
  Serve();
  const std::string frame = RequestFrame(1, "lib\\plugins\\extra.dll");
  // The cuts run from after the first byte to before the last, so they fall within the length, the
  // command and the name in turn.
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    RawClient c(server->Port());
    c.Send(frame.substr(0, cut));
    c.Send(frame.substr(cut));
    EXPECT_EQ(c.ReadReply().block, "an extra") << cut;
  }
  // Two frames in one write: two replies, in order.
  RawClient c(server->Port());
  c.Send(RequestFrame(1, "app.exe") + RequestFrame(0, ""));
  EXPECT_EQ(c.ReadReply().block, "the host program");
  EXPECT_EQ(c.ReadReply().block, Manifest() + '\0');
}

TEST_F(DefencesTest, AnUnknownCommandClosesTheConnection) {
  Serve();
  RawClient c(server->Port());
  // The frame is well formed and app.exe is listed, so only the command number can cause the
  // close.
  c.Send(RequestFrame(7, "app.exe"));
  EXPECT_TRUE(c.WaitForClose());
}

TEST_F(DefencesTest, AHalfSentFrameIsClosedWhileAnIdleConnectionStays) {
  Serve([](auto& o) { o.requestTimeout = std::chrono::milliseconds(200); });
  RawClient idle(server->Port());
  ASSERT_EQ(idle.Ask(0, "").status, 0);  // a complete exchange, then nothing
  RawClient partLength(server->Port());
  // The length 2 is needed: built from the bare literal, the string would end at the first NUL and
  // nothing would be sent.
  partLength.Send(std::string("\0\0", 2));
  RawClient partName(server->Port());
  // Eight bytes are the four of the length, the command and "app", so the server knows how much is
  // still to come.
  partName.Send(RequestFrame(1, "app.exe").substr(0, 8));
  EXPECT_TRUE(partLength.WaitForClose());
  EXPECT_TRUE(partName.WaitForClose());
  // Idle for longer than the half-sent limit by now, and still served.
  EXPECT_EQ(idle.Ask(1, "app.exe").block, "the host program");
}

TEST_F(DefencesTest, AConnectionIdleBeyondTheIdleTimeoutIsClosed) {
  // The exchange below is complete, so it is this limit and not requestTimeout that ends the
  // connection.
  Serve([](auto& o) { o.idleTimeout = std::chrono::milliseconds(200); });
  RawClient c(server->Port());
  ASSERT_EQ(c.Ask(0, "").status, 0);
  EXPECT_TRUE(c.WaitForClose());
}

TEST_F(DefencesTest, ManyClientsAtOnceNeedNoThreadEach) {
  // All from one address, and all connected before any speaks.
  Serve([](auto& o) { o.maxPerAddress = 0; });
  // Counted once the server is running, so its own threads are included and any growth must come
  // from the clients.
  const int threads = ThreadCount();
  constexpr int kClients = 300;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->Port()));
    ASSERT_TRUE(clients.back()->Connected());
  }
  for (auto& c : clients) c->Send(RequestFrame(0, ""));
  for (auto& c : clients) ASSERT_EQ(c->ReadReply().block, Manifest() + '\0');
  // Checked after all the replies are in, when the server has surely accepted each client; a
  // finished connect alone doesn't show that.
  EXPECT_EQ(server->OpenConnections(), kClients);
  EXPECT_EQ(ThreadCount(), threads);
  const std::string core = test::SampleFiles().at("lib/core.dll");
  // All the requests go out before any reply is read, so the server has many file transfers open
  // together.
  for (auto& c : clients) c->Send(RequestFrame(1, "lib\\core.dll"));
  for (auto& c : clients) {
    const RawClient::Reply reply = c->ReadReply();
    ASSERT_EQ(reply.status, 1);
    ASSERT_TRUE(reply.block == core);
  }
}

// The loop that wakes for new clients is mostly the same one; left to
// itself it would serve them all on one core.
TEST_F(DefencesTest, NewConnectionsAreDealtOutToEveryLoopInTurn) {
  Serve([](auto& o) { o.loops = 3; });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 30; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->Port()));
    // Waiting for the reply means this client has been given to a loop before the next one
    // connects. All stay open until the count, so 30 clients over 3 loops make 10 each.
    ASSERT_EQ(clients.back()->Ask(0, "").status, 0);
  }
  EXPECT_EQ(server->ConnectionsPerLoop(), (std::vector<int>{10, 10, 10}));
}

// Every connection in the middle of a request: none may be cut off for the
// newcomer.
TEST_F(DefencesTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  Serve([](auto& o) { o.maxConnections = 3; });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->Port()));
    ASSERT_EQ(clients.back()->Ask(0, "").status, 0);
    // Six bytes stop after the first letter of the name, which leaves the request unfinished and
    // the connection no longer idle.
    clients.back()->Send(RequestFrame(1, "app.exe").substr(0, 6));
  }
  // Send returns before the server has read the bytes, so wait, for about 20 seconds at most,
  // until it counts no connection as idle. Otherwise the newcomer could find an idle one to
  // displace.
  for (int i = 0; i < 2000 && server->IdleConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server->IdleConnections(), 0);
  RawClient extra(server->Port());
  EXPECT_TRUE(extra.WaitForClose());
  // Destroying one client frees one of the three places.
  clients.pop_back();
  // The server learns of the close on its own time: try until it has, with a
  // bound only for a server that never does.
  bool served = false;
  for (int attempt = 0; attempt < 3000 && !served; ++attempt) {
    // Each attempt needs a new connection, since one that comes too early is closed by the server.
    RawClient next(server->Port());
    served = next.Ask(0, "").status == 0;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace qv
