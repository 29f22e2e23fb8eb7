// Request frames parsed by their length field, and the reply layouts the
// updater's engine reads.
#include "common/wire.h"

#include <gtest/gtest.h>

#include "support/script_server.h"

namespace qv {
namespace {

using test::BE32;
using wire::Frame;
using wire::ParseFrame;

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
  EXPECT_EQ(wire::CheckReplyBytes("0|\r\n"), test::CheckReply(0, "0|\r\n", '\0'));
  EXPECT_EQ(wire::FileReplyHead(3) + "abc", test::FileReply("abc"));
  EXPECT_EQ(wire::RefusalBytes("no such file"), test::FailureReply(2, "no such file"));
}

TEST(Replies, RangesHeadCarriesSixtyFourBitSizes) {
  const std::string head = wire::RangesReplyHead(0x123456789aULL, 0xffffffff01ULL);
  ASSERT_EQ(head.size(), 1 + wire::kRangesReplyHeadSize);
  EXPECT_EQ(head[0], '\x01');
  EXPECT_EQ(wire::ReadBE64(head.data() + 1), 0x123456789aULL);
  EXPECT_EQ(wire::ReadBE64(head.data() + 9), 0xffffffff01ULL);
  EXPECT_EQ(head.substr(1, 8), std::string("\0\0\0\x12\x34\x56\x78\x9a", 8));
}

TEST(Requests, RangesRoundTripAndShortTextIsRefused) {
  const std::vector<wire::ByteRange> ranges = {{0, 5}, {0xfffffffffULL, 1}, {7, 0}};
  const std::string text = wire::RangesRequestText(ranges, "sub\\a.dll");
  EXPECT_EQ(text.size(), 4 + 3 * 16 + 9);
  const auto parsed = wire::ParseRangesRequest(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ranges, ranges);
  EXPECT_EQ(parsed->name, "sub\\a.dll");
  // A count the text cannot hold, even one far past what fits in memory.
  EXPECT_FALSE(wire::ParseRangesRequest(text.substr(0, 4 + 2 * 16 + 15)));
  EXPECT_FALSE(wire::ParseRangesRequest(BE32(-1) + std::string(64, 'x')));
  EXPECT_FALSE(wire::ParseRangesRequest("abc"));
  EXPECT_EQ(wire::RequestFrame(cmdGetRanges, text),
            BE32(static_cast<int32_t>(text.size() + 1)) + "\x04" + text);
}

TEST(Replies, ExtensionNamesAreLines) {
  const std::string reply = wire::ExtensionsReplyBytes({wire::kRangeExtension, "blocks"});
  EXPECT_EQ(reply, test::FailureReply(0, "ranges\nblocks\n"));
  EXPECT_EQ(wire::ParseExtensionNames("ranges\n\nblocks"),
            (std::vector<std::string>{"ranges", "blocks"}));
  EXPECT_TRUE(wire::ParseExtensionNames("").empty());
}

TEST(Manifest, LinesAsTheUpdaterReadsThem) {
  EXPECT_EQ(wire::ManifestHeaderLine(1, "2.0"), "1|2.0\r\n");
  EXPECT_EQ(wire::ManifestEntryLine("sub\\a.dll", 3221225472LL, "abc", 32),
            "sub\\a.dll|3221225472|abc|32\r\n");
}

}  // namespace
}  // namespace qv
