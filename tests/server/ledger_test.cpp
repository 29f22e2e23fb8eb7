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

TEST(ConnectionLedger, CapsOnlyConnectionsFromOneAddressThatHaveNotSpoken) {
  ConnectionLedger ledger(100, 2);
  Pair p[6];
  uint64_t a1 = 0, a2 = 0, b = 0, id = 0;
  ASSERT_EQ(ledger.Admit(kHostA, p[0].Held(), a1), Verdict::kAdmitted);
  ASSERT_EQ(ledger.Admit(kHostA, p[1].Held(), a2), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Admit(kHostA, p[2].Held(), id), Verdict::kAddressFull);
  EXPECT_EQ(ledger.Admit(kHostB, p[3].Held(), b), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Open(), 3);
  // Once served, a connection no longer counts; closing a waiting one frees its place too.
  EXPECT_TRUE(ledger.Served(a1));
  ASSERT_EQ(ledger.Admit(kHostA, p[4].Held(), id), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Admit(kHostA, p[5].Held(), id), Verdict::kAddressFull);
  EXPECT_TRUE(ledger.Close(a2));
  EXPECT_EQ(ledger.Admit(kHostA, p[5].Held(), id), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Open(), 4);
  EXPECT_EQ(ledger.Waiting(), 3);
  EXPECT_TRUE(ledger.Close(0));  // the served one
  EXPECT_EQ(ledger.Open(), 3);
  for (const Pair& pair : p) EXPECT_FALSE(pair.ShutDown());
}

TEST(ConnectionLedger, WithoutACapOneAddressMayHoldEveryPlace) {
  ConnectionLedger ledger(50, 0);
  std::vector<Pair> pairs(50);
  uint64_t id = 0;
  for (const Pair& pair : pairs)
    ASSERT_EQ(ledger.Admit(kHostA, pair.Held(), id), Verdict::kAdmitted);
  EXPECT_EQ(ledger.Waiting(), 50);
}

TEST(ConnectionLedger, WhenFullTheOldestWaitingConnectionMakesRoom) {
  ConnectionLedger ledger(3, 0);
  Pair p[6];
  uint64_t id[6] = {};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(ledger.Admit(kHostA, p[i].Held(), id[i]), Verdict::kAdmitted);
  ASSERT_TRUE(ledger.Served(id[0]));  // the oldest, but it has spoken

  ASSERT_EQ(ledger.Admit(kHostB, p[3].Held(), id[3]), Verdict::kAdmitted);
  EXPECT_FALSE(p[0].ShutDown());
  EXPECT_TRUE(p[1].ShutDown());
  EXPECT_FALSE(p[2].ShutDown());
  EXPECT_EQ(ledger.Open(), 3);
  // Its loop learns of it when it closes or when the request completes.
  EXPECT_FALSE(ledger.Served(id[1]));
  EXPECT_FALSE(ledger.Close(id[1]));
  EXPECT_EQ(ledger.Open(), 3);

  ASSERT_EQ(ledger.Admit(kHostB, p[4].Held(), id[4]), Verdict::kAdmitted);
  EXPECT_TRUE(p[2].ShutDown());
  ASSERT_TRUE(ledger.Served(id[3]));
  ASSERT_TRUE(ledger.Served(id[4]));
  // Every connection has spoken: a new one is refused, none is evicted.
  EXPECT_EQ(ledger.Admit(kHostB, p[5].Held(), id[5]), Verdict::kFull);
  EXPECT_FALSE(p[0].ShutDown());
  EXPECT_FALSE(p[3].ShutDown());
  EXPECT_FALSE(p[4].ShutDown());
  EXPECT_EQ(ledger.Open(), 3);
  EXPECT_EQ(ledger.Waiting(), 0);
}

}  // namespace
}  // namespace qv
