// The rules behind the server's limits: the idle time as the server fills,
// the connections the descriptor limit allows, and a log line that may not
// repeat more than once a period.
#include <gtest/gtest.h>

#include "server/descriptor_limit.h"
#include "server/idle_timeout.h"
#include "server/line_throttle.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(IdleTimeoutAt, WholeUpToHalfFullThenShorterDownToTheFloor) {
  struct Case {
    std::chrono::milliseconds idle, floor;
    int open, limit;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {24h, 120s, 0, 4096, 24h},
      {24h, 120s, 2048, 4096, 24h},
      {24h, 120s, 3072, 4096, 12h},  // half the room left above half full
      {24h, 120s, 3686, 4096, 17296875ms},
      {24h, 120s, 4095, 4096, 120s},  // 42 s would be below the floor
      {24h, 120s, 4096, 4096, 120s},
      {24h, 120s, 5000, 4096, 120s},  // more open than allowed for a moment
      {60s, 120s, 4096, 4096, 60s},   // never longer than configured
      {24h, 120s, 1, 1, 120s},
      {24h, 120s, 0, 1, 24h},
  };
  for (const Case& c : cases)
    EXPECT_EQ(server::IdleTimeoutAt(c.idle, c.floor, c.open, c.limit), c.expected)
        << c.open << " of " << c.limit;
}

TEST(ConnectionsAllowedBy, TheDescriptorLimitLessWhatTheServerHoldsAnyway) {
  struct Case {
    uint64_t descriptors;
    unsigned loops;
    int wanted, expected;
  };
  const Case cases[] = {
      {0, 2, 4096, 4096},        // unknown or unlimited
      {1048576, 2, 4096, 4096},  // room enough
      {20000, 2, 10264, 10264},  // the 10,000 idle benchmark
      {20000, 2, 20000, 17480},  // 20000 - 16 - 4 - 2500
      {1024, 2, 4096, 876},      // 1024 - 16 - 4 - 128
      {64, 2, 4096, 36},         // 64 - 16 - 4 - 8
      {64, 16, 4096, 8},         // 64 - 16 - 32 - 8
      {20, 4, 4096, 1},          // nothing left: one, refused at accept if need be
  };
  for (const Case& c : cases)
    EXPECT_EQ(server::ConnectionsAllowedBy(c.descriptors, c.loops, c.wanted), c.expected)
        << c.descriptors;
}

TEST(LineThrottle, OneLinePerPeriodWithTheCountHeldBack) {
  const auto t0 = server::LineThrottle::Clock::now();
  server::LineThrottle throttle(1s);
  struct Step {
    std::chrono::milliseconds at;
    bool due;
    uint64_t held;  // when due
  };
  const Step steps[] = {{0ms, true, 0},    {1ms, false, 0},   {500ms, false, 0},
                        {999ms, false, 0}, {1000ms, true, 3}, {1000ms, false, 0},
                        {5000ms, true, 1}, {6001ms, true, 0}};
  for (const Step& s : steps) {
    uint64_t held = 99;
    EXPECT_EQ(throttle.Due(t0 + s.at, held), s.due) << s.at.count();
    if (s.due) {
      EXPECT_EQ(held, s.held) << s.at.count();
    }
  }
}

}  // namespace
}  // namespace qv
