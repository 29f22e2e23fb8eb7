// Request frames parsed by their length field, and the reply layouts the
// updater's engine reads.
#include "server/wire.h"

#include <gtest/gtest.h>

#include "support/script_server.h"

namespace qv {
namespace {

using server::Frame;
using server::ParseFrame;
using test::BE32;

constexpr uint32_t kMax = 1 + 32768;

struct FrameCase {
  std::string label;
  std::string bytes;
  Frame::Status status;
  uint8_t command = 0;
  std::string text;
  size_t size = 0;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, ParsesByTheLengthField) {
  const FrameCase& c = GetParam();
  const Frame f = ParseFrame(c.bytes, kMax);
  EXPECT_EQ(f.status, c.status);
  if (c.status == Frame::kComplete) {
    EXPECT_EQ(f.command, c.command);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.size, c.size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTest,
    ::testing::Values(
        FrameCase{"Nothing", "", Frame::kNeedMore, 0, "", 0},
        FrameCase{"ThreeBytesOfLength", std::string("\0\0\0", 3), Frame::kNeedMore, 0, "", 0},
        FrameCase{"LengthWithoutCommand", BE32(1), Frame::kNeedMore, 0, "", 0},
        FrameCase{"Check", BE32(1) + '\0', Frame::kComplete, 0, "", 5},
        FrameCase{"GetFile", BE32(6) + "\x01" + "a.dll", Frame::kComplete, 1, "a.dll", 10},
        FrameCase{"HalfAName", BE32(6) + "\x01" + "a.d", Frame::kNeedMore, 0, "", 0},
        FrameCase{"FollowedByTheNextFrame", BE32(2) + "\x01x" + BE32(1) + '\0', Frame::kComplete, 1,
                  "x", 6},
        FrameCase{"LongestName", BE32(kMax) + "\x01" + std::string(kMax - 1, 'n'), Frame::kComplete,
                  1, std::string(kMax - 1, 'n'), 4 + kMax},
        FrameCase{"ZeroLength", BE32(0), Frame::kBadLength, 0, "", 0},
        FrameCase{"OneByteTooLong", BE32(kMax + 1), Frame::kBadLength, 0, "", 0},
        FrameCase{"NegativeLength", BE32(-1), Frame::kBadLength, 0, "", 0},
        FrameCase{"HugeLength", BE32(0x7fffffff), Frame::kBadLength, 0, "", 0}),
    [](const auto& info) { return info.param.label; });

TEST(Replies, MatchTheLayoutsTheEngineReads) {
  EXPECT_EQ(server::CheckReplyBytes("0|\r\n"), test::CheckReply(0, "0|\r\n", '\0'));
  EXPECT_EQ(server::FileReplyHead(3) + "abc", test::FileReply("abc"));
  EXPECT_EQ(server::RefusalBytes("no such file"), test::FailureReply(2, "no such file"));
}

}  // namespace
}  // namespace qv
