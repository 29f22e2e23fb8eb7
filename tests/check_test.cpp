// The check exchange against a scripted loopback server.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/error_of.h"
#include "support/release.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using test::BE32;
using test::CheckReply;
using test::RequestFrame;
using test::ScriptConn;
using test::ScriptServer;

// Answers every check request with reply, then waits for the next one.
ScriptServer::Handler Answer(const std::string& reply) {
  // The reply is captured by value because the handler runs after Answer has returned, when the
  // caller's temporary string is gone. The loop ends once ReadRequest reports no further request.
  return [reply](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) conn.Send(reply);
  };
}

class CheckTest : public ::testing::Test {
 protected:
  // The upgrader is only configured here, not connected; the connection is opened by the first
  // CheckForUpdates. A test may therefore still change ReadTimeout or replace Client after this
  // call.
  std::unique_ptr<TQuorvaneUpgrade> Upgrader(const ScriptServer& server) {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 5;
    return u;
  }
  test::TempDir dir;
};

TEST_F(CheckTest, TheRequestIsFiveBytesAndStatusZeroParsesTheManifest) {
  ScriptServer server(Answer(CheckReply(0, "0|1.0\r\nnew.dll|3|x|32", '\xff')));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates());
  // The request is a big-endian 1 in four bytes, then a zero byte. The explicit length 5 is needed
  // because the literal begins with a NUL, at which the plain constructor would stop.
  EXPECT_EQ(server.Received(), std::string("\0\0\0\x01\0", 5));
  EXPECT_EQ(u->ServerVersion, "1.0");
  ASSERT_EQ(u->PendingCount, 1);
  EXPECT_EQ(u->PendingFiles[0].Path, dir.Path() + "new.dll");
  EXPECT_TRUE(u->Client->Connected());
}

// The test sets ErrorText to "earlier" before the check. A case expecting "earlier" thus shows
// that ErrorText was left alone, and one expecting an empty text shows that it was overwritten.
struct ReplyCase {
  std::string reply;
  bool result;
  std::string errorText;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ReplyCase; without it a failing case is printed as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.errorText; }

class CheckReplyTest : public CheckTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CheckReplyTest, ResultAndErrorTextFollowTheStatus) {
  ScriptServer server(Answer(GetParam().reply));
  auto u = Upgrader(server);
  u->ErrorText = "earlier";
  EXPECT_EQ(u->CheckForUpdates(), GetParam().result);
  EXPECT_EQ(u->ErrorText, GetParam().errorText);
}

// With a nonzero status the check returns false and the block's text replaces ErrorText, without
// the final byte: "abc" followed by 'Z' gives "abc". A block of length 0 gives an empty text. With
// status 0 the result is true and ErrorText stays.
INSTANTIATE_TEST_SUITE_P(Cases, CheckReplyTest,
                         ::testing::Values(
                             // A block of 0 or 1 bytes is an empty manifest: no line, which raises
                             // only when parsed, so these two are covered below.
                             ReplyCase{CheckReply(3, "abc", 'Z'), false, "abc"},
                             ReplyCase{CheckReply(1, "", '\0'), false, ""},
                             ReplyCase{std::string("\x05") + BE32(0), false, ""},
                             ReplyCase{CheckReply(0, "2|9.9\r\nanything", '\0'), true, "earlier"},
                             ReplyCase{CheckReply(0, "1"), true, "earlier"}));

TEST_F(CheckTest, AnEmptyManifestRaisesListIndex) {
  // The two forms of an empty manifest: a block of length 0, and a block holding nothing but its
  // final byte. The status is built with an explicit length because it is a NUL.
  for (const std::string& reply : {std::string("\0", 1) + BE32(0), CheckReply(0, "")}) {
    ScriptServer server(Answer(reply));
    auto u = Upgrader(server);
    EXPECT_EQ(test::ErrorOf([&] { u->CheckForUpdates(); }), "List index out of bounds (0)");
  }
}

TEST_F(CheckTest, NobodyListeningGivesTheConnectMessage) {
  int port;
  {
    // The server lives only in this scope, to obtain a port number on which nothing listens once
    // it is destroyed.
    ScriptServer gone([](ScriptConn&) {});
    port = gone.Port();
  }
  TQuorvaneUpgrade u("127.0.0.1", port, dir.Path());
  EXPECT_FALSE(u.CheckForUpdates());
  EXPECT_EQ(u.ErrorText, "连接到服务器失败 127.0.0.1:" + std::to_string(port) + ".");
  // The top-level domain .invalid is reserved and never resolves. A failed lookup is reported like
  // a refused connection: false and a text with host and port, not an exception.
  TQuorvaneUpgrade badHost("no-such-host.invalid", 9000, dir.Path());
  EXPECT_FALSE(badHost.CheckForUpdates());
  EXPECT_EQ(badHost.ErrorText, "连接到服务器失败 no-such-host.invalid:9000.");
}

TEST_F(CheckTest, ASecondCheckUsesTheOpenConnection) {
  ScriptServer server(Answer(CheckReply(0, "0|1")));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates());
  ASSERT_TRUE(u->CheckForUpdates());
  // One connection carrying two request frames back to back shows that the second check did not
  // reconnect.
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(0, ""));
}

TEST_F(CheckTest, AReplyFollowedByACloseIsReadAndTheCloseNoticedLater) {
  ScriptServer server([](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    conn.ReadRequest(cmd, text);
    conn.Send(CheckReply(0, "0|1"));
    conn.Close();
  });
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates());
  // Connected still says true although the server closes right after its reply: the client learns
  // of the close only by reading. The ReadByte below meets the end of the stream, raises and turns
  // Connected to false, so the order of these lines matters.
  EXPECT_TRUE(u->Client->Connected());
  EXPECT_EQ(test::ErrorOf([&] { u->Client->ReadByte(); }), "Connection Closed Gracefully.");
  EXPECT_FALSE(u->Client->Connected());
}

// Every cut of a valid reply fails with the graceful-close message and
// leaves ErrorText alone; the connection is then closed.
TEST_F(CheckTest, AReplyCutAtAnyByteRaisesConnectionClosed) {
  const std::string reply = CheckReply(0, "0|1.0\r\na.dll|1|x|32");
  // The reply is 25 bytes: status, four of length, 19 of text and the final byte. Cuts run from 0,
  // where nothing is sent, to 24, where only the final byte is missing; that byte is required too.
  for (size_t cut = 0; cut < reply.size(); ++cut) {
    ScriptServer server([&](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      conn.ReadRequest(cmd, text);
      conn.Send(reply.substr(0, cut));
      conn.Close();
    });
    auto u = Upgrader(server);
    u->ErrorText = "kept";
    EXPECT_EQ(test::ErrorOf([&] { u->CheckForUpdates(); }), "Connection Closed Gracefully.") << cut;
    EXPECT_EQ(u->ErrorText, "kept");
    EXPECT_EQ(u->PendingCount, 0);
    EXPECT_FALSE(u->Client->Connected());
  }
}

TEST_F(CheckTest, AReplySentOneByteAtATimeIsReadWhole) {
  ScriptServer server([](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    conn.ReadRequest(cmd, text);
    conn.SendSlowly(CheckReply(0, "0|2.5\r\nsub\\b.dll|4|y|32\r\nc.dll|0|z|1"));
    // Holding the connection open until the client closes it keeps an early close from being
    // mistaken for the end of the reply.
    conn.WaitForClose();
  });
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates());
  EXPECT_EQ(u->ServerVersion, "2.5");
  EXPECT_EQ(u->PendingCount, 2);
}

TEST_F(CheckTest, AResetDuringTheReplyRaisesASocketError) {
  ScriptServer server([](ScriptConn& conn) {
    std::string got;
    conn.Read(5, got);  // the whole request: the send cannot be what fails
    // One status byte goes out first, so the reset falls inside the reply, while the client still
    // needs the length.
    conn.Send(std::string(1, '\0'));
    conn.Reset();
  });
  auto u = Upgrader(server);
  const std::string message = test::ErrorOf([&] { u->CheckForUpdates(); });
  // Error 104 is ECONNRESET on Linux. Only the start of the message is compared, and a graceful
  // close is accepted as the other possible outcome.
  EXPECT_TRUE(message.rfind("Socket Error # 104\r\n", 0) == 0 ||
              message == "Connection Closed Gracefully.")
      << message;
}

TEST_F(CheckTest, AServerThatNeverAnswersTimesOut) {
  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  auto u = Upgrader(server);
  u->ReadTimeout = 1;
  EXPECT_EQ(test::ErrorOf([&] { u->CheckForUpdates(); }), "Read timed out.");
  // The connection must not survive a timeout: a late reply left on it would be read as the answer
  // to the next request.
  EXPECT_FALSE(u->Client->Connected());
}

TEST_F(CheckTest, TheLargestReadTimeoutIsNoOverflow) {
  ScriptServer server(Answer(CheckReply(0, "0|1")));
  auto u = Upgrader(server);
  // Scaling this value or adding to it in 32 bits would overflow and could make the wait end at
  // once.
  u->ReadTimeout = INT32_MAX;
  EXPECT_TRUE(u->CheckForUpdates());
}

// A block over its limit fails at once, before a byte of it is read, and
// closes the connection, as a negative length does.
struct LimitCase {
  // The label becomes part of the test's name, so it must be unique and hold only letters and
  // digits.
  std::string label;
  std::string reply;  // sent, then the server waits for the close
  std::string error;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

class BlockLimitTest : public CheckTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BlockLimitTest, FailsWithTheLengthAndCloses) {
  const std::string reply = GetParam().reply;
  ScriptServer server([reply](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    conn.ReadRequest(cmd, text);
    conn.Send(reply);
    // The server sends no body and does not close first. A client that waited for the announced
    // bytes would end in a timeout, so the expected error can come from the length alone.
    conn.WaitForClose();
  });
  auto u = Upgrader(server);
  u->ErrorText = "kept";
  EXPECT_EQ(test::ErrorOf([&] { u->CheckForUpdates(); }), GetParam().error);
  EXPECT_EQ(u->ErrorText, "kept");
  EXPECT_FALSE(u->Client->Connected());
}

// The status selects the limit: 64 MiB for a manifest, 64 KiB for a refusal, each plus one final
// byte. For a refusal 65537 is still allowed and 65538 is the first length to fail. The length is
// read as signed, so four 0xff bytes are reported as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockLimitTest,
    ::testing::Values(LimitCase{"NegativeLength", std::string("\x02") + BE32(-1),
                                "Invalid block length -1"},
                      // 64 MiB of manifest and its final byte fit; one byte more does not.
                      LimitCase{"ManifestOverLimit", std::string(1, '\0') + BE32((64 << 20) + 2),
                                "Invalid block length 67108866"},
                      LimitCase{"HugeManifest", std::string(1, '\0') + BE32(0x7fffffff),
                                "Invalid block length 2147483647"},
                      LimitCase{"RefusalOverLimit", std::string("\x03") + BE32((64 << 10) + 2),
                                "Invalid block length 65538"}),
    [](const auto& info) { return info.param.label; });

TEST_F(CheckTest, ARefusalOfExactlyTheLimitIsShownWhole) {
  // CheckReply adds the final byte, making a block of 65537 bytes, the longest a refusal may have;
  // the RefusalOverLimit case is one byte longer.
  const std::string text(64 << 10, 'r');
  ScriptServer server(Answer(CheckReply(3, text)));
  auto u = Upgrader(server);
  EXPECT_FALSE(u->CheckForUpdates());
  EXPECT_EQ(u->ErrorText, text);
}

// The failure text of a get-file reply has the same limit; the run ends
// through the error.
TEST_F(CheckTest, AFileRefusalOverTheLimitEndsTheRunThroughAnError) {
  ScriptServer server([](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    conn.ReadRequest(cmd, text);
    conn.Send(CheckReply(0, "0|1\r\na.dll|1|x|32"));
    conn.ReadRequest(cmd, text);
    // A get-file failure text has no final byte to allow for, so 65537 is already one too many
    // here, while a check reply may still have that length.
    conn.Send(std::string("\x02") + BE32((64 << 10) + 1));
    conn.WaitForClose();
  });
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates());
  // The exception does not leave the run. It is kept in FatalException, and the test rethrows it
  // below to read its message.
  EXPECT_FALSE(test::RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 0);
  EXPECT_EQ(test::ErrorOf([&] { std::rethrow_exception(u->FatalException()); }),
            "Invalid block length 65537");
  EXPECT_FALSE(u->Client->Connected());
}

// Connects, but every send fails as on a broken socket.
class UnsendableClient : public TcpClient {
 protected:
  // Only sending is replaced, so connecting still works and the failure falls on the request
  // itself. Returning -1 with errno set is how the system's send reports an error.
  long SysSend(SocketHandle, const void*, size_t) override {
    errno = EPIPE;
    return -1;
  }
};

TEST_F(CheckTest, ARequestThatCannotBeSentSaysNetworkError) {
  ScriptServer server([](ScriptConn& conn) { conn.WaitForClose(); });
  auto u = Upgrader(server);
  // The client must be swapped before the first check, which opens the connection through whatever
  // Client holds then.
  u->Client = std::make_unique<UnsendableClient>();
  EXPECT_FALSE(u->CheckForUpdates());
  EXPECT_EQ(u->ErrorText, "网络错误!");
  // The server saw no bytes, so the failure came from sending and not from a missing reply, which
  // would have raised instead of returning false.
  EXPECT_EQ(server.Received(), "");
}

}  // namespace
}  // namespace qv
