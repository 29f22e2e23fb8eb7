// The account of open connections: the cap per address counts only
// connections that have not yet completed a request, and the oldest of them
// gives way when the server is full.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "server/connection_ledger.h"

namespace qv {
namespace {

using server::ConnectionLedger;
using Verdict = ConnectionLedger::Verdict;
using Ending = ConnectionLedger::Ending;
using server::Clock;
using namespace std::chrono_literals;

constexpr uint32_t kHostA = 0x0100007f;
constexpr uint32_t kHostB = 0x0200007f;

// A connected pair: the ledger holds one end, the test watches the other.
struct Pair {
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int Held() const { return fds[0]; }
  /// Whether the held end was shut down: the far end reads its end at once.
  bool ShutDown() const {
    char c;
    return ::recv(fds[1], &c, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2];
};

const Clock::time_point kStart = Clock::now();

// Admitted at the start, where the time does not matter.
Verdict Admit(ConnectionLedger& ledger, uint32_t host, const Pair& pair, uint64_t& id) {
  return ledger.Admit(host, pair.Held(), kStart, id);
}

TEST(ConnectionLedger, CapsOnlyConnectionsFromOneAddressThatHaveNotSpoken) {
  ConnectionLedger ledger(100, 2);
  Pair p[6];
  uint64_t a1 = 0, a2 = 0, b = 0, id = 0;
  ASSERT_EQ(Admit(ledger, kHostA, p[0], a1), Verdict::kAdmitted);
  ASSERT_EQ(Admit(ledger, kHostA, p[1], a2), Verdict::kAdmitted);
  EXPECT_EQ(Admit(ledger, kHostA, p[2], id), Verdict::kAddressFull);
  EXPECT_EQ(Admit(ledger, kHostB, p[3], b), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Open(), 3);
  // Once served, a connection no longer counts; closing a waiting one frees its place too.
  EXPECT_TRUE(ledger.Served(a1));
  ASSERT_EQ(Admit(ledger, kHostA, p[4], id), Verdict::kAdmitted);
  EXPECT_EQ(Admit(ledger, kHostA, p[5], id), Verdict::kAddressFull);
  EXPECT_EQ(ledger.Close(a2), Ending::kClosed);
  EXPECT_EQ(Admit(ledger, kHostA, p[5], id), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Open(), 4);
  EXPECT_EQ(ledger.Waiting(), 3);
  EXPECT_EQ(ledger.Close(a1), Ending::kClosed);  // the served one
  EXPECT_EQ(ledger.Open(), 3);
  for (const Pair& pair : p) EXPECT_FALSE(pair.ShutDown());
}

TEST(ConnectionLedger, WithoutACapOneAddressMayHoldEveryPlace) {
  ConnectionLedger ledger(50, 0);
  std::vector<Pair> pairs(50);
  uint64_t id = 0;
  for (const Pair& pair : pairs) ASSERT_EQ(Admit(ledger, kHostA, pair, id), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Waiting(), 50);
}

TEST(ConnectionLedger, WhenFullTheOldestWaitingConnectionMakesRoom) {
  ConnectionLedger ledger(3, 0);
  Pair p[6];
  uint64_t id[6] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Admit(ledger, kHostA, p[i], id[i]), Verdict::kAdmitted);
  ASSERT_TRUE(ledger.Served(id[0]));  // the oldest, but it has spoken

  ASSERT_EQ(Admit(ledger, kHostB, p[3], id[3]), Verdict::kAdmitted);
  EXPECT_FALSE(p[0].ShutDown());
  EXPECT_TRUE(p[1].ShutDown());
  EXPECT_FALSE(p[2].ShutDown());
  EXPECT_EQ(ledger.Open(), 3);
  // Its loop learns of it when it closes or when the request completes.
  EXPECT_FALSE(ledger.Served(id[1]));
  EXPECT_EQ(ledger.Close(id[1]), Ending::kEvictedSilent);
  EXPECT_EQ(ledger.Open(), 3);

  ASSERT_EQ(Admit(ledger, kHostB, p[4], id[4]), Verdict::kAdmitted);
  EXPECT_TRUE(p[2].ShutDown());
  ASSERT_TRUE(ledger.Served(id[3]));
  ASSERT_TRUE(ledger.Served(id[4]));
  // Every connection has spoken and none sits idle: a new one is refused,
  // none is evicted.
  EXPECT_EQ(Admit(ledger, kHostB, p[5], id[5]), Verdict::kFull);
  EXPECT_FALSE(p[0].ShutDown());
  EXPECT_FALSE(p[3].ShutDown());
  EXPECT_FALSE(p[4].ShutDown());
  EXPECT_EQ(ledger.Open(), 3);
  EXPECT_EQ(ledger.Waiting(), 0);
}

// A burst from one address is many silent sockets for a moment: they count
// against the cap only once silent past the grace.
TEST(ConnectionLedger, CountsSilentConnectionsPerAddressOnlyPastTheGrace) {
  ConnectionLedger ledger(100, 2, 1000ms);
  Pair p[10];
  uint64_t id[10] = {};
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(ledger.Admit(kHostA, p[i].Held(), kStart + 10ms * i, id[i]), Verdict::kAdmitted) << i;
  // Three served in time; two still silent once the grace has passed.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ledger.Served(id[i]));
  EXPECT_EQ(ledger.Admit(kHostA, p[5].Held(), kStart + 1040ms, id[5]), Verdict::kAddressFull);
  EXPECT_EQ(ledger.Admit(kHostB, p[6].Held(), kStart + 1040ms, id[6]), Verdict::kAdmitted);
  // Closing a counted one frees its place; newcomers within their grace do
  // not take it, however many.
  EXPECT_EQ(ledger.Close(id[3]), Ending::kClosed);
  EXPECT_EQ(ledger.Admit(kHostA, p[7].Held(), kStart + 1040ms, id[7]), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Admit(kHostA, p[8].Held(), kStart + 1041ms, id[8]), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Waiting(), 4);
  // Past their grace they count.
  EXPECT_EQ(ledger.Admit(kHostA, p[9].Held(), kStart + 2041ms, id[9]), Verdict::kAddressFull);
  for (const Pair& pair : p) EXPECT_FALSE(pair.ShutDown());
}

// Under pressure the silent give way first, the oldest of them, then the
// connection idle the longest; one being served never does.
TEST(ConnectionLedger, WhenFullTheSilentThenTheLongestIdleMakeRoom) {
  ConnectionLedger ledger(3, 0);
  Pair p[7];
  uint64_t id[7] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Admit(ledger, kHostA, p[i], id[i]), Verdict::kAdmitted);
    ASSERT_TRUE(ledger.Served(id[i]));
  }
  ledger.Idle(id[0], kStart + 2s);
  ledger.Idle(id[1], kStart + 1s);
  ledger.Idle(id[2], kStart + 3s);
  ledger.Busy(id[2]);  // its next request is arriving
  ASSERT_EQ(Admit(ledger, kHostB, p[3], id[3]), Verdict::kAdmitted);
  EXPECT_TRUE(p[1].ShutDown());
  EXPECT_FALSE(p[0].ShutDown());
  EXPECT_EQ(ledger.Close(id[1]), Ending::kEvictedIdle);
  // The newcomer is silent: it goes before the idle one.
  ASSERT_EQ(Admit(ledger, kHostB, p[4], id[4]), Verdict::kAdmitted);
  EXPECT_TRUE(p[3].ShutDown());
  EXPECT_FALSE(p[0].ShutDown());
  EXPECT_FALSE(ledger.Served(id[3]));
  ASSERT_TRUE(ledger.Served(id[4]));
  ASSERT_EQ(Admit(ledger, kHostB, p[5], id[5]), Verdict::kAdmitted);
  EXPECT_TRUE(p[0].ShutDown());
  EXPECT_EQ(ledger.Close(id[0]), Ending::kEvictedIdle);
  // Making room for a client that found no free descriptor: the silent one,
  // then nobody, since the other two are being served.
  EXPECT_TRUE(ledger.MakeRoom(kStart));
  EXPECT_TRUE(p[5].ShutDown());
  EXPECT_EQ(ledger.Open(), 2);
  EXPECT_FALSE(ledger.MakeRoom(kStart));
  EXPECT_EQ(Admit(ledger, kHostB, p[6], id[6]), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Open(), 3);
  EXPECT_FALSE(p[2].ShutDown());
  EXPECT_FALSE(p[4].ShutDown());
}

// Newcomers to a full server may still be sending their checks: for a moment
// (a third of the grace) they go only after the idle, so that a burst does
// not evict itself.
TEST(ConnectionLedger, ANewcomerSilentForOnlyAMomentGoesAfterTheIdle) {
  ConnectionLedger ledger(3, 0, 3000ms);
  Pair p[7];
  uint64_t id[7] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Admit(ledger, kHostA, p[i], id[i]), Verdict::kAdmitted);
    ASSERT_TRUE(ledger.Served(id[i]));
    ledger.Idle(id[i], kStart + 1ms * i);
  }
  ASSERT_EQ(ledger.Admit(kHostB, p[2].Held(), kStart + 10ms, id[2]), Verdict::kAdmitted);
  ASSERT_EQ(ledger.Admit(kHostB, p[3].Held(), kStart + 20ms, id[3]), Verdict::kAdmitted);
  EXPECT_TRUE(p[0].ShutDown());
  EXPECT_FALSE(p[2].ShutDown());
  // A second later the first newcomer has had its moment, and goes first.
  ASSERT_EQ(ledger.Admit(kHostB, p[4].Held(), kStart + 1010ms, id[4]), Verdict::kAdmitted);
  EXPECT_TRUE(p[2].ShutDown());
  EXPECT_FALSE(p[1].ShutDown());
  // Still within its moment, the second newcomer stays; the last idle goes.
  ASSERT_TRUE(ledger.Served(id[4]));
  ASSERT_EQ(ledger.Admit(kHostB, p[5].Held(), kStart + 1015ms, id[5]), Verdict::kAdmitted);
  EXPECT_TRUE(p[1].ShutDown());
  EXPECT_FALSE(p[3].ShutDown());
  // No idle one left: the oldest newcomer goes, however young.
  ASSERT_EQ(ledger.Admit(kHostB, p[6].Held(), kStart + 1016ms, id[6]), Verdict::kAdmitted);
  EXPECT_TRUE(p[3].ShutDown());
  EXPECT_FALSE(p[4].ShutDown());
  EXPECT_FALSE(p[5].ShutDown());
  EXPECT_EQ(ledger.Open(), 3);
}

// Connections in the middle of a request, all from one address: a full
// server refuses that address more, and a newcomer from another address
// takes the place of its oldest connection, never one of a smaller holder.
TEST(ConnectionLedger, AFullServerTakesRoomFromTheAddressHoldingTheMost) {
  struct Case {
    const char* label;
    int cap;
    int heldByA;  // busy, of the 4 places; the rest held by B
    uint32_t newcomer;
    Verdict verdict;
  };
  const Case cases[] = {
      {"another address, A past its cap", 2, 4, kHostB, Verdict::kAdmitted},
      {"another address, no cap", 0, 4, kHostB, Verdict::kAdmitted},
      {"A itself, past its cap", 2, 4, kHostA, Verdict::kAddressFull},
      {"A itself, no cap", 0, 4, kHostA, Verdict::kFull},
      {"B holding as many as A", 0, 2, kHostB, Verdict::kFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionLedger ledger(4, c.cap);
    Pair p[5];
    uint64_t id[5] = {};
    for (int i = 0; i < 4; ++i) {
      const uint32_t host = i < c.heldByA ? kHostA : kHostB;
      // Past the cap only once busy: the cap counts the silent at first.
      ASSERT_EQ(ledger.Admit(host, p[i].Held(), kStart, id[i]), Verdict::kAdmitted) << i;
      ASSERT_TRUE(ledger.Served(id[i]));
    }
    EXPECT_EQ(ledger.Admit(c.newcomer, p[4].Held(), kStart, id[4]), c.verdict);
    const bool admitted = c.verdict == Verdict::kAdmitted;
    EXPECT_EQ(p[0].ShutDown(), admitted);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(p[i].ShutDown()) << i;
    EXPECT_EQ(ledger.Close(id[0]), admitted ? Ending::kEvictedCrowded : Ending::kClosed);
  }
}

}  // namespace
}  // namespace qv
