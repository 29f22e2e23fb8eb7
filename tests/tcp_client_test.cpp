#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/errors.h"
#include "support/error_of.h"
#include "support/script_server.h"

namespace qv {
namespace {

using test::BE32;
using test::ScriptConn;
using test::ScriptServer;

void ConnectTo(TcpClient& c, const ScriptServer& s, int timeoutMs = 5000) {
  c.Host = "127.0.0.1";
  c.Port = s.Port();
  c.ReadTimeout = timeoutMs;
  c.Connect();
}

TEST(TcpClient, FramedWriteAndReadsServedAcrossPieces) {
  std::string payload(100000, 'p');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  ScriptServer server([&](ScriptConn& conn) {
    std::string got;
    conn.Read(9, got);
    conn.Send(std::string("\x7f") + BE32(-2) + BE32(5) + "hello" + payload);
    conn.WaitForClose();
  });
  TcpClient c;
  ConnectTo(c, server);
  EXPECT_TRUE(c.Connected());
  c.Send(BE32(5) + "abcde");
  EXPECT_EQ(c.ReadByte(), 0x7f);
  EXPECT_EQ(c.ReadInteger(), -2);
  std::string block;
  c.ReadBlock(block);
  EXPECT_EQ(block, "hello");
  std::string big(payload.size(), '\0');
  c.ReadBuffer(big.data(), big.size());
  EXPECT_EQ(big, payload);
  c.Disconnect();
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(server.Received().substr(0, 9), BE32(5) + "abcde");
}

TEST(TcpClient, BytesSentBeforeThePeerClosedAreStillDelivered) {
  ScriptServer server([](ScriptConn& conn) {
    conn.Send("xyz");
    conn.Close();
  });
  TcpClient c;
  ConnectTo(c, server);
  char buf[3];
  c.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "xyz");
  EXPECT_EQ(test::ErrorOf([&] { c.ReadByte(); }), "Connection Closed Gracefully.");
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(test::ErrorOf([&] { c.Send("x"); }).rfind("Socket Error # ", 0), 0u);
}

// Before the first download: a look that never waits, and never loses the
// bytes it finds.
TEST(TcpClient, APeerThatClosedIsSeenWithoutWaitingAndBytesBeforeItStay) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  TcpClient c;
  c.Adopt(fds[0]);
  EXPECT_FALSE(c.PeerClosed());
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  EXPECT_FALSE(c.PeerClosed());
  EXPECT_EQ(c.ReadByte(), 'a');
  ::shutdown(fds[1], SHUT_WR);
  EXPECT_FALSE(c.PeerClosed());  // "bc" is still to be read
  EXPECT_EQ(c.ReadByte(), 'b');
  EXPECT_EQ(c.ReadByte(), 'c');
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_FALSE(c.Connected());
  ::close(fds[1]);
}

TEST(TcpClient, AResetIsASocketErrorWithNumberAndText) {
  ScriptServer server([](ScriptConn& conn) {
    std::string got;
    conn.Read(1, got);
    conn.Reset();
  });
  TcpClient c;
  ConnectTo(c, server);
  c.Send(BE32(0));
  EXPECT_EQ(test::ErrorOf([&] { c.ReadByte(); }), "Socket Error # 104\r\nConnection reset by peer");
}

TEST(TcpClient, ANegativeBlockLengthFailsWithoutReadingFurther) {
  ScriptServer server([](ScriptConn& conn) {
    conn.Send(BE32(-5));
    conn.WaitForClose();
  });
  TcpClient c;
  ConnectTo(c, server);
  EXPECT_EQ(test::ErrorOf([&] {
              std::string b;
              c.ReadBlock(b);
            }),
            "Invalid block length -5");
  EXPECT_FALSE(c.Connected());
}

TEST(TcpClient, AnAnnouncedLengthIsNotAllocatedBeforeTheBytesArrive) {
  ScriptServer server([](ScriptConn& conn) {
    conn.Send(BE32(0x7fffffff) + "0123456789");
    conn.Close();
  });
  TcpClient c;
  ConnectTo(c, server);
  std::string block;
  EXPECT_EQ(test::ErrorOf([&] { c.ReadBlock(block); }), "Connection Closed Gracefully.");
  EXPECT_LT(block.capacity(), 1u << 20);
}

TEST(TcpClient, ReadTimesOutAndClosesTheConnection) {
  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  TcpClient c;
  ConnectTo(c, server, 50);
  EXPECT_EQ(test::ErrorOf([&] { c.ReadByte(); }), "Read timed out.");
  EXPECT_FALSE(c.Connected());
}

TEST(TcpClient, ADisconnectFromAnotherThreadWakesABlockedRead) {
  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  TcpClient c;
  ConnectTo(c, server, 0);
  std::string message;
  std::thread reader([&] { message = test::ErrorOf([&] { c.ReadByte(); }); });
  // Whether the read has started or not, it must end once the socket is shut down.
  c.Disconnect();
  reader.join();
  EXPECT_TRUE(message == "Connection Closed Gracefully." ||
              message.rfind("Socket Error # ", 0) == 0)
      << message;
}

TEST(TcpClient, ConnectFailsWhenNothingListensAndCanBeTriedAgain) {
  int port;
  {
    ScriptServer gone([](ScriptConn&) {});
    port = gone.Port();
  }
  TcpClient c;
  c.Host = "127.0.0.1";
  c.Port = port;
  EXPECT_THROW(c.Connect(), ESocketError);
  EXPECT_FALSE(c.Connected());
  c.Host = "localhost";
  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  c.Port = server.Port();
  c.Connect();
  EXPECT_TRUE(c.Connected());
  EXPECT_THROW(c.Connect(), ESocketError);
  EXPECT_TRUE(c.Connected());
}

// A listener that accepts nothing and whose queue is full: the kernel answers
// no handshake, so a connect to it stays under way.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), len), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    port_ = ntohs(sa.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&sa), len);
    }
  }
  ~FullListener() {
    Close();
    for (const int filler : fillers_) ::close(filler);
  }
  /// Later handshakes are refused, ending any connect still waiting.
  void Close() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  int fillers_[2] = {-1, -1};
};

// A stop while the connection is being made ends the attempt at once, and
// any later attempt too (a reconnect after the extensions probe).
TEST(TcpClient, AStopEndsAConnectUnderWayAndEveryLaterOne) {
  FullListener full;
  TcpClient c;
  c.Host = "127.0.0.1";
  c.Port = full.Port();
  std::promise<std::string> message;
  std::thread connecting([&] { message.set_value(test::ErrorOf([&] { c.Connect(); })); });
  // Let the attempt get under way; a stop before it is just as final.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  c.Stop();
  std::future<std::string> ended = message.get_future();
  const bool stopped = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!stopped) full.Close();  // the next retransmitted handshake is refused
  connecting.join();
  ASSERT_TRUE(stopped) << "the connect went on after the stop";
  EXPECT_EQ(ended.get(), "Socket Error # 125\r\nOperation canceled");
  EXPECT_FALSE(c.Connected());

  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  c.Port = server.Port();
  EXPECT_EQ(test::ErrorOf([&] { c.Connect(); }), "Socket Error # 125\r\nOperation canceled");
  EXPECT_FALSE(c.Connected());
}

}  // namespace
}  // namespace qv
