/*
 * Checks TcpClient over real loopback connections: framed reads and writes, the ways a connection
 * can end, and stopping an attempt. Most tests give a ScriptServer a small script for the peer,
 * connect through ConnectTo and compare the error text that ErrorOf returns. Tests that must order
 * events at both ends, or need a connect that hangs, use the net helpers directly. Where a script
 * waits for the close, the peer stays silent but open, so an end seen by the client is of its own
 * making.
 */
#include "platform/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/errors.h"
#include "support/error_of.h"
#include "support/loopback_socket.h"
#include "support/script_server.h"
#include "support/socket_error_texts.h"

namespace qv {
namespace {

namespace net = test::net;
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
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, NUL included,
  // before it repeats; lost or swapped bytes show up.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  ScriptServer server([&](ScriptConn& conn) {
    std::string got;
    // Nine bytes are the client's whole message: a four-byte length and "abcde".
    conn.Read(9, got);
    // One send carries a byte, an integer, a block and the raw payload, 100014 bytes in all, so
    // the client's reads have to cut the stream at the right places, however it arrives.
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
  // rfind from position 0 is a starts-with test; the number and text after the prefix differ
  // between systems.
  EXPECT_EQ(test::ErrorOf([&] { c.Send("x"); }).rfind("Socket Error # ", 0), 0u);
}

// Before the first download: a look that never waits, and never loses the
// bytes it finds.
TEST(TcpClient, APeerThatClosedIsSeenWithoutWaitingAndBytesBeforeItStay) {
  int port = 0;
  const net::Socket listener = net::Listen(1, port);
  ASSERT_NE(listener, net::kNoSocket);
  const net::Socket mine = net::StartConnect(port);
  const net::Socket peer = net::Accept(listener);
  ASSERT_NE(peer, net::kNoSocket);
  net::Close(listener);
  TcpClient c;
  // The client works on this very socket from here on. The test still polls it through mine but
  // leaves closing it to the client.
  c.Adopt(mine);
  // Nothing has been sent yet, so a look that waited for data would hang here or run into a
  // timeout.
  EXPECT_FALSE(c.PeerClosed());
  net::SendAll(peer, "abc");
  // Without this wait the look could come before the bytes do and would not show that they survive
  // it.
  ASSERT_TRUE(net::WaitReadable(mine, 5000));
  EXPECT_FALSE(c.PeerClosed());
  EXPECT_EQ(c.ReadByte(), 'a');
  net::ShutdownSend(peer);
  EXPECT_FALSE(c.PeerClosed());  // "bc" is still to be read
  EXPECT_EQ(c.ReadByte(), 'b');
  EXPECT_EQ(c.ReadByte(), 'c');
  ASSERT_TRUE(net::WaitReadable(mine, 5000));  // the end has arrived
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_FALSE(c.Connected());
  net::Close(peer);
}

TEST(TcpClient, AResetIsASocketErrorWithNumberAndText) {
  if (!net::ClosesWithReset()) GTEST_SKIP() << "a close here never sends a reset";
  ScriptServer server([](ScriptConn& conn) {
    std::string got;
    // Reading a byte first makes sure the client's send has happened, so the reset meets the read
    // and not the send.
    conn.Read(1, got);
    conn.Reset();
  });
  TcpClient c;
  ConnectTo(c, server);
  c.Send(BE32(0));
  EXPECT_EQ(test::ErrorOf([&] { c.ReadByte(); }), test::ResetError());
}

TEST(TcpClient, ANegativeBlockLengthFailsWithoutReadingFurther) {
  ScriptServer server([](ScriptConn& conn) {
    conn.Send(BE32(-5));
    // The server sends nothing more: a client that read on after the length would report a timeout
    // instead of the bad length.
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
    // Announces 2147483647 bytes but delivers ten. The block must grow with what arrives, so its
    // capacity stays below 1 MiB (1 << 20).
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
  // With a timeout of 0, "Read timed out." is not among the accepted outcomes; the disconnect has
  // to end the read.
  ConnectTo(c, server, 0);
  std::string message;
  std::thread reader([&] { message = test::ErrorOf([&] { c.ReadByte(); }); });
  // Whether the read has started or not, it must end once the socket is shut down.
  c.Disconnect();
  // The join also makes message readable here without a lock.
  reader.join();
  EXPECT_TRUE(message == "Connection Closed Gracefully." ||
              message.rfind("Socket Error # ", 0) == 0)
      << message;
}

TEST(TcpClient, ConnectFailsWhenNothingListensAndCanBeTriedAgain) {
  int port;
  {
    ScriptServer gone([](ScriptConn&) {});
    // The server is gone at the end of this block, which leaves a port where nothing listens.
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
  // A second connect is refused, yet the connection already made must survive it.
  EXPECT_THROW(c.Connect(), ESocketError);
  EXPECT_TRUE(c.Connected());
}

// A listener that accepts nothing and whose queue is full: the kernel answers
// no handshake, so a connect to it stays under way.
class FullListener {
 public:
  FullListener() {
    // Some kernels, Linux among them, still queue a connection at backlog 0, hence two fillers to
    // use up the room. They connect without blocking, so the constructor cannot hang on the one
    // left waiting.
    listener_ = net::Listen(0, port_);
    EXPECT_NE(listener_, net::kNoSocket);
    for (net::Socket& filler : fillers_) filler = net::StartConnect(port_);
  }
  ~FullListener() {
    Close();
    for (const net::Socket filler : fillers_) net::Close(filler);
  }
  /// Later handshakes are refused, ending any connect still waiting.
  void Close() {
    if (listener_ != net::kNoSocket) net::Close(listener_);
    // Forgetting the socket lets the destructor call Close again after a test has done so.
    listener_ = net::kNoSocket;
  }
  int Port() const { return port_; }

 private:
  net::Socket listener_ = net::kNoSocket;
  int port_ = 0;
  net::Socket fillers_[2] = {net::kNoSocket, net::kNoSocket};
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
  // Waiting on a future, unlike join, can give up: after 30 s the test frees the thread itself.
  const bool stopped = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!stopped) full.Close();  // the next retransmitted handshake is refused
  // Must come before the ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the whole process.
  connecting.join();
  ASSERT_TRUE(stopped) << "the connect went on after the stop";
  EXPECT_EQ(ended.get(), test::CanceledError());
  EXPECT_FALSE(c.Connected());

  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  c.Port = server.Port();
  // This port has a live server, so only the earlier stop can be what fails the attempt.
  EXPECT_EQ(test::ErrorOf([&] { c.Connect(); }), test::CanceledError());
  EXPECT_FALSE(c.Connected());
}

}  // namespace
}  // namespace qv
