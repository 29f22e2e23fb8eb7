// File bodies streamed from disk: what a download under way sees when the
// release changes, and clients that read slowly or not at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/wire.h"
#include "raw_client.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/release.h"
#include "support/script_server.h"

namespace qv {
namespace {

using test::RawClient;
using test::RequestFrame;
using test::TempDir;

// Larger than every buffer between the server and a small-windowed reader,
// so its download is still under way whatever the test does next.
constexpr size_t kBigSize = 16u << 20;
constexpr int kSmallWindow = 4096;

std::string BigContent(char seed) {
  std::string s(kBigSize, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 12));
  return s;
}

class StreamingTest : public ::testing::Test {
 protected:
  StreamingTest() : big(BigContent('a')) {
    release.Write("big.bin", big);
    release.Write("small.txt", "small");
    server = std::make_unique<server::UpdateServer>(test::TestOptions(release.Path()));
  }

  // Starts a download of big.bin and takes its first bytes.
  std::unique_ptr<RawClient> StartBigDownload() {
    auto c = std::make_unique<RawClient>(server->Port(), kSmallWindow);
    c->Send(RequestFrame(1, "big.bin"));
    std::string head;
    EXPECT_TRUE(c->Read(5 + 65536, head));
    std::string fileHead(1, '\x01');  // appended: GCC 12 warns falsely on "string + string"
    fileHead += test::BE32(kBigSize);
    EXPECT_EQ(head.substr(0, 5), fileHead);
    EXPECT_EQ(head.substr(5), big.substr(0, 65536));
    return c;
  }

  TempDir release;
  std::string big;
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(StreamingTest, ADownloadUnderWayKeepsItsFileThroughAReplaceAndRepublish) {
  auto c = StartBigDownload();
  const std::string next = BigContent('z');
  release.Write("big.bin.new", next);
  std::filesystem::rename(release.Path() + "big.bin.new", release.Path() + "big.bin");
  server->Republish();
  std::string rest;
  ASSERT_TRUE(c->Read(kBigSize - 65536, rest));
  EXPECT_TRUE(rest == big.substr(65536));
  // The same connection checks again and gets the new release.
  c->Send(RequestFrame(0, ""));
  EXPECT_EQ(c->ReadReply().block, server->Current()->Text() + '\0');
  EXPECT_NE(server->Current()->Text().find(test::Md5Of(next)), std::string::npos);
}

TEST_F(StreamingTest, AFileThatShrinksWhileSentEndsTheConnection) {
  auto c = StartBigDownload();
  std::filesystem::resize_file(release.Path() + "big.bin", 1u << 20);
  std::string rest;
  EXPECT_FALSE(c->Read(kBigSize - 65536, rest));
  EXPECT_TRUE(c->WaitForClose());
}

TEST_F(StreamingTest, AReaderThatStallsHoldsNobodyElseUp) {
  auto stalled = StartBigDownload();
  RawClient other(server->Port());
  EXPECT_EQ(other.Ask(0, "").status, 0);
  EXPECT_TRUE(other.Ask(1, "big.bin").block == big);
  std::string rest;
  ASSERT_TRUE(stalled->Read(kBigSize - 65536, rest));
  EXPECT_TRUE(rest == big.substr(65536));
  EXPECT_EQ(stalled->Ask(1, "small.txt").block, "small");
}

// Pieces larger than a turn's share, and more than one per turn: each from
// its own offset, in the order asked, whatever the reader's pace.
TEST_F(StreamingTest, ARangesReplyStreamsEveryPieceFromItsOffset) {
  const std::vector<wire::ByteRange> ranges = {
      {kBigSize / 2, kBigSize / 2}, {3, 5}, {0, 0}, {1, (3u << 20) + 7}, {kBigSize - 1, 1}};
  std::string expected;
  for (const auto& r : ranges) expected += big.substr(r.offset, r.length);
  RawClient c(server->Port(), kSmallWindow);
  c.Send(RequestFrame(cmdGetRanges, wire::RangesRequestText(ranges, "big.bin")));
  const RawClient::RangesReply reply = c.ReadRangesReply();
  EXPECT_EQ(reply.status, 1);
  EXPECT_EQ(reply.fileSize, kBigSize);
  EXPECT_TRUE(reply.bytes == expected) << reply.bytes.size() << " bytes";
  EXPECT_EQ(c.Ask(cmdGetFile, "small.txt").block, "small");
}

}  // namespace
}  // namespace qv
