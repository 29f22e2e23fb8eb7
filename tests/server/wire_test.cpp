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

// The length field counts the command byte plus the text, so the longest text is 32768 bytes. A
// length of 32769 is accepted, while 32770 is refused as kBadLength.
constexpr uint32_t kMax = 1 + 32768;

struct FrameCase {
  std::string label;
  std::string bytes;
  // Also decides what is compared: command, text and size count only for kComplete, and are mere
  // placeholders in the other rows.
  Frame::Status status;
  uint8_t command = 0;
  std::string text;
  // Bytes the whole frame takes, its four length bytes included, so the next frame starts at this
  // offset. For "a.dll" that is 4 + 1 + 5 = 10.
  size_t size = 0;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. It keeps a failure message to the label, not the raw bytes, which run past 32 KB for
// LongestName.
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

// A bad length is refused from its four bytes alone, without waiting for a body, and BE32(-1) must
// read as too long, not as negative. HalfAName has 4 of its 6 promised bytes, so it needs more.
// "\x01" and "a.dll" are separate literals because a hex escape takes every hex digit after it:
// "\x01a" would be the single byte 0x1a. Labels become test names, so they must be unique and hold
// only letters and digits.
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
  // Both sizes need more than 32 bits, so a cut to 32 bits anywhere would show.
  const std::string head = wire::RangesReplyHead(0x123456789aULL, 0xffffffff01ULL);
  // kRangesReplyHeadSize leaves out the status byte, hence the added 1. The two sizes then start
  // at offsets 1 and 9.
  ASSERT_EQ(head.size(), 1 + wire::kRangesReplyHeadSize);
  EXPECT_EQ(head[0], '\x01');
  EXPECT_EQ(wire::ReadBE64(head.data() + 1), 0x123456789aULL);
  EXPECT_EQ(wire::ReadBE64(head.data() + 9), 0xffffffff01ULL);
  // Pins the byte order without ReadBE64, which could share a mistake with the writer. The
  // explicit length 8 keeps the three leading zero bytes.
  EXPECT_EQ(head.substr(1, 8), std::string("\0\0\0\x12\x34\x56\x78\x9a", 8));
}

TEST(Requests, RangesRoundTripAndShortTextIsRefused) {
  // Covers an offset above 32 bits and a range of length zero, which must survive the round trip
  // rather than be dropped.
  const std::vector<wire::ByteRange> ranges = {{0, 5}, {0xfffffffffULL, 1}, {7, 0}};
  const std::string text = wire::RangesRequestText(ranges, "sub\\a.dll");
  // A 4-byte count, 16 bytes for each range and the 9 bytes of the name, 61 in all. The name has
  // no length of its own: it is whatever follows the last range.
  EXPECT_EQ(text.size(), 4 + 3 * 16 + 9);
  const auto parsed = wire::ParseRangesRequest(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ranges, ranges);
  EXPECT_EQ(parsed->name, "sub\\a.dll");
  // A count the text cannot hold, even one far past what fits in memory.
  EXPECT_FALSE(wire::ParseRangesRequest(text.substr(0, 4 + 2 * 16 + 15)));
  // Read as unsigned, the count is 4294967295, while 64 bytes hold just four ranges. It has to be
  // checked against the text before space is set aside for it.
  EXPECT_FALSE(wire::ParseRangesRequest(BE32(-1) + std::string(64, 'x')));
  EXPECT_FALSE(wire::ParseRangesRequest("abc"));
  EXPECT_EQ(wire::RequestFrame(cmdGetRanges, text),
            BE32(static_cast<int32_t>(text.size() + 1)) + "\x04" + text);
}

TEST(Replies, ExtensionNamesAreLines) {
  // The names travel in the layout of a refusal, but with status 0.
  const std::string reply = wire::ExtensionsReplyBytes({wire::kRangeExtension, "blocks"});
  EXPECT_EQ(reply, test::FailureReply(0, "ranges\nblocks\n"));
  // The parser is laxer than the writer: it skips blank lines and takes a last name with no line
  // end.
  EXPECT_EQ(wire::ParseExtensionNames("ranges\n\nblocks"),
            (std::vector<std::string>{"ranges", "blocks"}));
  EXPECT_TRUE(wire::ParseExtensionNames("").empty());
}

TEST(Manifest, LinesAsTheUpdaterReadsThem) {
  EXPECT_EQ(wire::ManifestHeaderLine(1, "2.0"), "1|2.0\r\n");
  // 3221225472 is 3 GiB, which a signed 32-bit size would print as -1073741824.
  EXPECT_EQ(wire::ManifestEntryLine("sub\\a.dll", 3221225472LL, "abc", 32),
            "sub\\a.dll|3221225472|abc|32\r\n");
}

// ---- The static release tree ------------------------------------------------

wire::ObjectId IdOf(uint8_t first) {
  wire::ObjectId id{};
  // The cast wraps at 256, so IdOf(0xf0) runs from f0 to ff and on from 00 to 0f. Different first
  // bytes give ids that differ in every position.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

// Length of the first line with its line end: the version digit is at 31 and '\n' at 32, which the
// patched cases rely on.
constexpr size_t kMagic = 33;
// Lines of 7, 16 and 20 bytes in the sample's manifest. Change the sample and this must follow, as
// the offsets below are built on it.
constexpr int32_t kManifestSize = 43;

// The envelope holds a zero byte, so code that treats it as a C string would cut it to "env". The
// second id contains high bytes and a zero.
wire::StaticRelease SampleStaticRelease() {
  return {"1|2.0\r\na.dll|3|abc|32\r\nsub\\b.dll|0|def|33\r\n",
          std::string("env\0elope", 9),
          {{"a.dll", IdOf(0)}, {"sub\\b.dll", IdOf(0xf0)}}};
}

std::string BE16(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; }

std::string IdBytes(const wire::ObjectId& id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

// The layout the updater's HTTP source reads, pinned byte for byte.
TEST(StaticRelease, BytesFollowTheDocumentedLayout) {
  const wire::StaticRelease r = SampleStaticRelease();
  const std::string expected = "QuorvaneUpgrade static release 1\n" + BE32(kManifestSize) +
                               r.manifest + BE32(9) + r.envelope + BE32(2) + BE16(5) + "a.dll" +
                               IdBytes(IdOf(0)) + BE16(9) + "sub\\b.dll" + IdBytes(IdOf(0xf0));
  EXPECT_EQ(wire::StaticReleaseBytes(r), expected);
  EXPECT_EQ(wire::ParseStaticRelease(expected), r);
  // No manifest, envelope or objects is still a valid release: the three zero fields must parse,
  // not count as truncation.
  const wire::StaticRelease empty;
  EXPECT_EQ(wire::ParseStaticRelease(wire::StaticReleaseBytes(empty)), empty);
  EXPECT_EQ(wire::StaticReleasePath("ab"), "releases/ab");
  EXPECT_EQ(wire::StaticBlobPath("ab"), "blobs/ab");
  EXPECT_EQ(wire::StaticIndexPath("ab"), "index/ab");
}

TEST(StaticRelease, EveryTruncationIsRefused) {
  const std::string bytes = wire::StaticReleaseBytes(SampleStaticRelease());
  // Stops before the full size, since the whole 179 bytes do parse.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(wire::ParseStaticRelease(bytes.substr(0, n))) << n;
}

struct StaticCase {
  std::string label;
  std::string bytes;
};
void PrintTo(const StaticCase& c, std::ostream* os) { *os << c.label; }

class HostileStaticRelease : public ::testing::TestWithParam<StaticCase> {};

TEST_P(HostileStaticRelease, IsRefused) {
  EXPECT_FALSE(wire::ParseStaticRelease(GetParam().bytes));
}

// The sample's bytes with n bytes at offset at replaced by with.
std::string Patched(size_t at, size_t n, const std::string& with) {
  // The replacement may differ in length from n, which shifts all later bytes.
  return wire::StaticReleaseBytes(SampleStaticRelease()).replace(at, n, with);
}

// With the sample these offsets come to 93, 97 and 136. A name entry is a 2-byte length, the name
// and a 32-byte id.
constexpr size_t kCountAt = kMagic + 4 + kManifestSize + 4 + 9;
constexpr size_t kFirstName = kCountAt + 4;
constexpr size_t kSecondName = kFirstName + 2 + 5 + 32;

// ManifestLengthOneShort leaves the manifest's last '\n' to start the envelope length, which then
// reads 0x0a000000, far past the end. CountOneLow turns the second entry into trailing bytes.
// EmptyName removes the length and "a.dll" together, 7 bytes, so the id still lines up and the
// empty name is the sole fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStaticRelease,
    ::testing::Values(
        StaticCase{"BadMagic", Patched(0, 1, "q")}, StaticCase{"OtherVersion", Patched(31, 1, "2")},
        StaticCase{"MagicWithoutLineEnd", Patched(32, 1, " ")},
        StaticCase{"ManifestLengthPastTheEnd", Patched(kMagic, 4, BE32(-1))},
        StaticCase{"ManifestLengthOneShort", Patched(kMagic, 4, BE32(kManifestSize - 1))},
        StaticCase{"EnvelopeLengthPastTheEnd",
                   Patched(kMagic + 4 + kManifestSize, 4, BE32(0x7fffffff))},
        StaticCase{"CountOneHigh", Patched(kCountAt, 4, BE32(3))},
        StaticCase{"CountOneLow", Patched(kCountAt, 4, BE32(1))},
        StaticCase{"CountFarPastTheBytes", Patched(kCountAt, 4, BE32(-1))},
        StaticCase{"EmptyName", Patched(kFirstName, 7, BE16(0))},
        StaticCase{"NameLengthPastTheEnd", Patched(kSecondName, 2, BE16(0xffff))},
        StaticCase{"IdOneByteShort",
                   wire::StaticReleaseBytes(SampleStaticRelease())
                       .substr(0, wire::StaticReleaseBytes(SampleStaticRelease()).size() - 1)},
        StaticCase{"TrailingByte", wire::StaticReleaseBytes(SampleStaticRelease()) + '\0'},
        StaticCase{"Nothing", ""}),
    [](const auto& info) { return info.param.label; });

TEST(StaticPointer, HoldsOneLowercaseHexNameAndALineEnd) {
  const std::string hex = wire::HexOf(IdOf(0xa0));
  EXPECT_EQ(wire::StaticPointerText(hex), hex + "\n");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One line end at most, LF or CRLF, may follow the 64 digits. The digit check matters beside the
  // length: 63 digits plus '\n', or plus "g", are also 64 characters.
  const std::vector<std::pair<std::string, bool>> cases = {{hex + "\n", true},
                                                           {hex + "\r\n", true},
                                                           {hex, true},
                                                           {upper + "\n", true},
                                                           {hex + "\n\n", false},
                                                           {hex + "\r", false},
                                                           {hex + " \n", false},
                                                           {std::string(" ") + hex + "\n", false},
                                                           {hex.substr(1) + "\n", false},
                                                           {hex + "0\n", false},
                                                           {hex.substr(1) + "g", false},
                                                           {"", false},
                                                           {"\n", false},
                                                           {hex + "\n" + hex + "\n", false},
                                                           {std::string(200, 'a'), false}};
  for (const auto& [text, good] : cases) {
    const auto parsed = wire::ParseStaticPointer(text);
    EXPECT_EQ(parsed.has_value(), good) << text;
    if (good) {
      // Compared with the lowercase form for the uppercase text too, so the parser must fold case.
      // The result is used to build object paths.
      EXPECT_EQ(parsed, hex) << text;
    }
  }
}

TEST(StaticPointer, ObjectIdsAreExactlySixtyFourHexDigits) {
  const wire::ObjectId id = IdOf(0x9c);
  const std::string hex = wire::HexOf(id);
  EXPECT_EQ(hex.substr(0, 6), "9c9d9e");
  EXPECT_EQ(wire::ObjectIdOfHex(hex), id);
  std::string upper = hex;
  upper[0] = '9';
  // One capital among lowercase digits: mixed case must give the same id.
  upper[1] = 'C';
  EXPECT_EQ(wire::ObjectIdOfHex(upper), id);
  // Apart from the first two and the empty string, these are 64 characters long, so the digits
  // themselves must be checked. A "0x" prefix gets no special treatment.
  for (const std::string& bad :
       {hex.substr(1), hex + "0", std::string("0x") + hex.substr(2), hex.substr(0, 63) + "g",
        hex.substr(0, 63) + " ", std::string(), std::string(64, '-')})
    EXPECT_FALSE(wire::ObjectIdOfHex(bad)) << bad;
}

}  // namespace
}  // namespace qv
