// The extensions: their list, and parts of a listed file asked for by range,
// answered from the release the client checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/wire.h"
#include "raw_client.h"
#include "server/dispatcher.h"
#include "server/listed_file.h"
#include "server/update_commands.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/script_server.h"

namespace qv {
namespace {

using test::BE32;
using test::RawClient;
using test::RequestFrame;
using test::TempDir;
using wire::ByteRange;
using wire::RangesRequestText;

// The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// 3328 + 1, which is 1 after the cut to eight bits. An answer read from an offset that is wrong by
// 256 therefore does not match.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + i / 256);
  return s;
}

const std::string kContent = Pattern(1000);
constexpr uint64_t kSize = 1000;

// Joins the ranges in the order asked, repeats included. It is only for ranges that start inside
// the file or at its end, since substr throws for an offset above 1000.
std::string Parts(const std::vector<ByteRange>& ranges) {
  std::string out;
  for (const ByteRange& r : ranges) out += kContent.substr(r.offset, r.length);
  return out;
}

test::Files Layout() {
  return {{"a.dll", kContent}, {"empty.dat", ""}, {"sub/b.dat", "0123456789"}};
}

TEST(Extensions, ListRangesAndBlocksWhateverTheText) {
  TempDir release;
  test::WriteFiles(release, Layout());
  server::UpdateServer server(test::TestOptions(release.Path()));
  RawClient c(server.Port());
  for (const std::string& text : {std::string(), std::string("anything\0at all", 15)}) {
    c.Send(RequestFrame(cmdExtensions, text));
    std::string bytes;
    ASSERT_TRUE(c.Read(19, bytes));
    // The 19 bytes are a status of 0, a four-byte length of 14 (0x0e) and the two lines of seven
    // bytes each. The lengths are passed explicitly because both this string and the second
    // request text contain NUL bytes.
    EXPECT_EQ(bytes, std::string("\0\0\0\0\x0eranges\nblocks\n", 19));
  }
  // Before any check, and the connection goes on as usual.
  EXPECT_EQ(c.Ask(cmdCheck, "").block, server.Current()->Text() + '\0');
}

struct RangeCase {
  std::string label;
  std::string text;   // the request's text
  uint8_t status;     // 1, or 2 for a refusal
  std::string bytes;  // what follows the head, or the refusal's text
  // Compared only when the request is served. The cases for the other two files set it to 0 and
  // 10.
  uint64_t size = kSize;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.label; }

RangeCase Served(std::string label, const std::vector<ByteRange>& ranges) {
  return {std::move(label), RangesRequestText(ranges, "a.dll"), 1, Parts(ranges)};
}

RangeCase Refused(std::string label, std::string text, std::string why) {
  return {std::move(label), std::move(text), 2, std::move(why)};
}

// These requests are well formed and name a listed file, so only the check of the bounds can
// refuse them.
RangeCase Outside(std::string label, const std::vector<ByteRange>& ranges) {
  return Refused(std::move(label), RangesRequestText(ranges, "a.dll"), "range outside the file");
}

// Offsets reach at most 997 and lengths at most 2, so every range ends inside the 1000 bytes. With
// one range too many, the number of ranges is then the only reason left for a refusal.
std::vector<ByteRange> Many(size_t count) {
  std::vector<ByteRange> ranges;
  for (size_t i = 0; i < count; ++i) ranges.push_back({(i * 7) % (kSize - 2), i % 3});
  return ranges;
}

class RangesTest : public ::testing::TestWithParam<RangeCase> {
 protected:
  RangesTest() {
    // The files have to be there before the server is created, because it publishes the folder
    // while it is constructed.
    test::WriteFiles(release, Layout());
    server = std::make_unique<server::UpdateServer>(test::TestOptions(release.Path()));
  }

  // Declared before the server, so it is destroyed after it and the folder outlives the server
  // that reads from it.
  TempDir release;
  std::unique_ptr<server::UpdateServer> server;
};

// A refusal leaves the connection open for the next request.
TEST_P(RangesTest, AnswersWithTheBytesAskedOrARefusal) {
  const RangeCase& c = GetParam();
  RawClient client(server->Port());
  ASSERT_EQ(client.Ask(cmdCheck, "").status, 0);
  client.Send(RequestFrame(cmdGetRanges, c.text));
  const RawClient::RangesReply reply = client.ReadRangesReply();
  EXPECT_EQ(reply.status, c.status);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not a long run of binary data.
  EXPECT_TRUE(reply.bytes == c.bytes) << reply.bytes.size() << " bytes";
  if (c.status == wire::kFileOk) {
    EXPECT_EQ(reply.fileSize, c.size);
  }
  // A full download afterwards shows that the request and its reply were consumed exactly; a byte
  // too many or too few would shift everything that follows.
  EXPECT_TRUE(client.Ask(cmdGetFile, "a.dll").block == kContent);
}

// For offsets and lengths whose sum overflows 64 bits: (2^64 - 2) + 2 wraps to 0 and 5 + (2^64 -
// 4) wraps to 1. Both results look as if they were inside the file, so a plain comparison of
// offset plus length with the size would let them through.
constexpr uint64_t kMax64 = UINT64_MAX;

// An empty range at offset 1000 is served, but one at 1001 is refused although it asks for no
// bytes. In CountTooLargeForTheText, three ranges of two 64-bit numbers need 48 bytes and only 45
// follow the count. CountAllOnes is also above 4096 yet gets "bad range request", so the count is
// held against the text before it is held against the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangesTest,
    ::testing::Values(
        Served("WholeFile", {{0, kSize}}), Served("FromAnOffset", {{123, kSize - 123}}),
        Served("SeveralInAnyOrder", {{900, 50}, {0, 3}, {999, 1}, {900, 50}, {10, 500}}),
        Served("ZeroLength", {{5, 0}}), Served("ZeroLengthBesideOthers", {{5, 0}, {1, 2}, {7, 0}}),
        Served("OffsetAtTheEnd", {{kSize, 0}}),
        Served("AsManyAsOneRequestTakes", Many(wire::kMaxRanges)),
        RangeCase{"EmptyFile", RangesRequestText({{0, 0}}, "empty.dat"), 1, "", 0},
        RangeCase{"InASubFolder", RangesRequestText({{8, 2}, {0, 1}}, "sub\\b.dat"), 1, "890", 10},
        Outside("OneByteAtTheEnd", {{kSize, 1}}), Outside("PastTheEnd", {{kSize - 5, 6}}),
        Outside("OffsetPastTheEnd", {{kSize + 1, 0}}),
        Outside("OneBadAmongGoodOnes", {{0, 1}, {2, kSize}, {3, 1}}),
        Outside("OffsetNearTwoToTheSixtyFour", {{kMax64 - 1, 2}}),
        Outside("SumWrapsAround", {{5, kMax64 - 3}}), Outside("LengthAllOnes", {{0, kMax64}}),
        Refused("NoRanges", RangesRequestText({}, "a.dll"), "no ranges asked for"),
        Refused("MoreThanOneRequestTakes", RangesRequestText(Many(wire::kMaxRanges + 1), "a.dll"),
                "more than 4096 ranges in one request"),
        Refused("CountTooLargeForTheText", BE32(3) + std::string(40, '\0') + "a.dll",
                "bad range request"),
        Refused("CountAllOnes", BE32(-1) + std::string(64, 'x'), "bad range request"),
        Refused("TooShortForACount", "a.d", "bad range request"),
        Refused("UnknownFile", RangesRequestText({{0, 1}}, "nope.dll"), "no such file"),
        Refused("NameNotAsListed", RangesRequestText({{0, 1}}, "sub/b.dat"), "no such file")),
    [](const auto& info) { return info.param.label; });

class RangesOnDiskTest : public ::testing::Test {
 protected:
  RangesOnDiskTest() {
    test::WriteFiles(release, Layout());
    server = std::make_unique<server::UpdateServer>(test::TestOptions(release.Path()));
  }

  RawClient::RangesReply AskRanges(RawClient& c, const std::vector<ByteRange>& ranges,
                                   const std::string& name) {
    c.Send(RequestFrame(cmdGetRanges, RangesRequestText(ranges, name)));
    return c.ReadRangesReply();
  }

  TempDir release;
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(RangesOnDiskTest, AFileChangedSincePublishingIsRefused) {
  RawClient c(server->Port());
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
  // Opening for both reading and writing keeps the old content, so seven bytes are overwritten and
  // the size stays 1000; the size alone cannot give the change away. The temporary stream closes
  // at the end of the statement, which puts the bytes in the file before the request goes out.
  std::ofstream(release.Path() + "a.dll", std::ios::in | std::ios::out) << "changed";
  const auto reply = AskRanges(c, {{0, 5}}, "a.dll");
  EXPECT_EQ(reply.status, 2);
  EXPECT_EQ(reply.bytes, server::kFileChanged);
}

// A republish between the check and the request never mixes two releases:
// the client is answered from the manifest it was given, or refused.
TEST_F(RangesOnDiskTest, AnswersFromTheReleaseTheClientChecked) {
  RawClient c(server->Port());
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
  release.Write("new.dll", "added later");
  std::filesystem::remove(release.Path() + "sub/b.dat");
  // The replacement has the same ten-byte length as the old file and is moved into place under the
  // old name.
  release.Write("sub/b.dat.new", "ABCDEFGHIJ");
  std::filesystem::rename(release.Path() + "sub/b.dat.new", release.Path() + "sub/b.dat");
  server->Republish();
  // The connection still answers from the release of its last check. That release does not list
  // new.dll, lists sub\b.dat with content that is gone, and lists a.dll, which is the same in both
  // releases and so can still be served.
  EXPECT_EQ(AskRanges(c, {{0, 1}}, "new.dll").bytes, "no such file");
  EXPECT_EQ(AskRanges(c, {{0, 1}}, "sub\\b.dat").bytes, server::kFileChanged);
  const auto unchanged = AskRanges(c, {{0, 3}}, "a.dll");
  EXPECT_EQ(unchanged.status, 1);
  EXPECT_EQ(unchanged.bytes, kContent.substr(0, 3));
  // Checked again: the new release.
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
  EXPECT_EQ(AskRanges(c, {{1, 2}}, "new.dll").bytes, "dd");
  EXPECT_EQ(AskRanges(c, {{8, 2}, {0, 2}}, "sub\\b.dat").bytes, "IJAB");
}

TEST_F(RangesOnDiskTest, RequestsSentTogetherAreAnsweredInOrder) {
  RawClient c(server->Port());
  // Five requests leave in one send and no check comes before them, so ranges are also served on a
  // connection that never checked. The refused one, a range past the end of the empty file, must
  // not disturb the reply after it.
  c.Send(RequestFrame(cmdGetRanges, RangesRequestText({{995, 5}, {0, 0}, {1, 1}}, "a.dll")) +
         RequestFrame(cmdGetFile, "sub\\b.dat") + RequestFrame(cmdExtensions, "") +
         RequestFrame(cmdGetRanges, RangesRequestText({{2, 2}}, "empty.dat")) +
         RequestFrame(cmdGetRanges, RangesRequestText({{0, 0}}, "empty.dat")));
  const auto first = c.ReadRangesReply();
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.bytes, kContent.substr(995) + kContent[1]);
  EXPECT_EQ(c.ReadReply().block, "0123456789");
  EXPECT_EQ(c.ReadReply().block, "ranges\nblocks\n");
  EXPECT_EQ(c.ReadRangesReply().bytes, "range outside the file");
  const auto last = c.ReadRangesReply();
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.fileSize, 0u);
  EXPECT_EQ(last.bytes, "");
}

// What the log gets of each refusal, and the head of a served request.
TEST(RangesCommand, RefusalsCarryALogNoteAndTheHeadCountsTheBytes) {
  TempDir release;
  test::WriteFiles(release, Layout());
  server::PublishSettings settings;
  settings.root = release.Path();
  const server::ReleaseStore store(settings);
  server::Dispatcher dispatcher;
  server::AddUpdateCommands(dispatcher, store);
  server::Session session;
  // Calls the dispatcher directly, without a socket, because the note is not part of what a client
  // receives. The session is shared by all the calls.
  const auto ask = [&](const std::string& text) {
    return dispatcher.Dispatch(session, cmdGetRanges, text);
  };
  const server::Reply served = ask(RangesRequestText({{7, 3}, {0, 0}, {1, 2}}, "a.dll"));
  // The head carries the file size of 1000 and the sum of the lengths, 3 + 0 + 2 = 5. The empty
  // range still stays in the list of pieces.
  EXPECT_EQ(served.head, wire::RangesReplyHead(kSize, 5));
  EXPECT_EQ(served.pieces, (std::vector<server::BodyPiece>{{7, 3}, {0, 0}, {1, 2}}));
  EXPECT_TRUE(served.note.empty());
  // The line feed in the requested name is escaped, so a client cannot break the log line in two.
  EXPECT_EQ(ask(RangesRequestText({{0, 1}}, "no\npe")).note,
            "ranges of \"no\\x0ape\" refused: no such file");
  EXPECT_EQ(ask(RangesRequestText({{kSize, 1}}, "a.dll")).note,
            "ranges of \"a.dll\" refused: range outside the file");
  // Three bytes cannot hold the four-byte count, so there is no file name to report. The note is
  // more exact than the text sent to the client.
  EXPECT_EQ(ask("abc").note, "ranges refused: the text is shorter than its count");
  EXPECT_EQ(ask("abc").head, wire::RefusalBytes("bad range request"));
}

}  // namespace
}  // namespace qv
