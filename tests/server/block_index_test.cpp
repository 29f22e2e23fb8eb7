// Command 5: the block index of a listed file, built at publish, kept across
// a republish while the file's stamp and digest stay, refused for what has
// none.
#include "upgrade/delta/block_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "common/wire.h"
#include "raw_client.h"
#include "server/digest_pool.h"
#include "server/listed_file.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/release.h"
#include "support/script_server.h"
#include "upgrade/delta/byte_source.h"

namespace qv {
namespace {

using test::RawClient;
using test::RequestFrame;
using test::TempDir;

using test::Noise;

constexpr size_t kMin = static_cast<size_t>(wire::kMinIndexedSize);
const std::string kBig = Noise(300000, 1);

// Taken from the bytes in memory, apart from anything the server does.
std::string IndexReplyOf(const std::string& content) {
  MemoryByteSource in(content);
  BlockIndex index;
  EXPECT_TRUE(BuildBlockIndex(in, wire::IndexBlockSize(content.size()), index));
  return wire::BlockIndexReplyBytes(SerializeBlockIndex(index));
}

test::Files Layout() {
  return {{"big.bin", kBig},
          {"sub/at-min.bin", Noise(kMin, 2)},
          {"below-min.bin", Noise(kMin - 1, 3)},
          {"small.txt", "a few bytes"}};
}

// Reads exactly the bytes expected, so that a longer reply shows in the
// request after it.
std::string Answer(RawClient& c, const std::string& name, size_t size) {
  c.Send(RequestFrame(cmdBlockIndex, name));
  std::string bytes;
  EXPECT_TRUE(c.Read(size, bytes));
  return bytes;
}

struct IndexCase {
  std::string label;
  std::string name;
  std::string reply;  // every byte of it
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.label; }

IndexCase Refused(std::string label, std::string name, std::string_view why) {
  return {std::move(label), std::move(name), wire::RefusalBytes(why)};
}

class BlockIndexTest : public ::testing::TestWithParam<IndexCase> {
 protected:
  BlockIndexTest() {
    test::WriteFiles(release, Layout());
    server = std::make_unique<server::UpdateServer>(test::TestOptions(release.Path()));
  }

  TempDir release;
  std::unique_ptr<server::UpdateServer> server;
};

// The connection goes on after the reply, whatever it was.
TEST_P(BlockIndexTest, AnswersWithTheIndexOrARefusal) {
  const IndexCase& c = GetParam();
  RawClient client(server->Port());
  ASSERT_EQ(client.Ask(cmdCheck, "").status, 0);
  EXPECT_TRUE(Answer(client, c.name, c.reply.size()) == c.reply);
  EXPECT_TRUE(client.Ask(cmdGetFile, "big.bin").block == kBig);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockIndexTest,
    ::testing::Values(IndexCase{"LargeFile", "big.bin", IndexReplyOf(kBig)},
                      IndexCase{"ExactlyTheSmallestIndexed", "sub\\at-min.bin",
                                IndexReplyOf(Noise(kMin, 2))},
                      Refused("OneByteLess", "below-min.bin", "no block index for this file"),
                      Refused("SmallFile", "small.txt", "no block index for this file"),
                      Refused("UnknownName", "nope.bin", "no such file"),
                      Refused("NameNotAsListed", "sub/at-min.bin", "no such file")),
    [](const auto& info) { return info.param.label; });

timespec MtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

void SetMtime(const std::string& path, timespec mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Same size, same inode: only the modification time tells the stamp.
void Overwrite(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << content;
}

class BlockIndexOnDiskTest : public ::testing::Test {
 protected:
  BlockIndexOnDiskTest() {
    test::WriteFiles(release, Layout());
    server = std::make_unique<server::UpdateServer>(test::TestOptions(release.Path()));
  }

  std::string IndexNow(const std::string& name, size_t size) {
    RawClient c(server->Port());
    EXPECT_EQ(c.Ask(cmdCheck, "").status, 0);
    return Answer(c, name, size);
  }

  TempDir release;
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(BlockIndexOnDiskTest, AFileChangedSincePublishingIsRefused) {
  RawClient c(server->Port());
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
  const std::string path = release.Path() + "big.bin";
  const timespec mtime = MtimeOf(path);
  Overwrite(path, "changed");
  SetMtime(path, {mtime.tv_sec - 100, mtime.tv_nsec});  // whatever the clock's grain
  const std::string refusal = wire::RefusalBytes(server::kFileChanged);
  EXPECT_EQ(Answer(c, "big.bin", refusal.size()), refusal);
}

// A rewrite in place that keeps size, inode and modification time (touch -r,
// a build with a fixed SOURCE_DATE_EPOCH) still gets a fresh index.
TEST_F(BlockIndexOnDiskTest, ARepublishIndexesAFileRewrittenWithItsTimeKept) {
  const std::string path = release.Path() + "big.bin";
  const std::string other = Noise(kBig.size(), 9);
  const std::string after = IndexReplyOf(other);
  ASSERT_NE(IndexReplyOf(kBig), after);

  const timespec mtime = MtimeOf(path);
  Overwrite(path, other);
  SetMtime(path, mtime);
  server->Republish();
  EXPECT_TRUE(IndexNow("big.bin", after.size()) == after);
}

// What a republish keeps is decided per file: a kept index is taken only
// while the file's fresh MD5 is the one it was built with, whatever the stamp
// says.
TEST(BlockIndexPublish, AKeptIndexIsTakenOnlyWhileTheDigestStays) {
  TempDir dir;
  test::WriteFiles(dir, {{"big.bin", kBig}});
  const std::string path = dir.Path() + "big.bin";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::vector<server::FoundFile> files{
      {"big.bin", path, server::FileStamp::Of(st), st.st_mode & 07777u}};
  auto plantedIndex = std::make_shared<server::FileIndex>();
  plantedIndex->blockSize = wire::IndexBlockSize(kBig.size());
  plantedIndex->reply = "an index of other content";
  const server::IndexReply planted = plantedIndex;
  const std::string fresh = IndexReplyOf(kBig);

  struct Case {
    const char* label;
    std::string knownMd5;
    bool keepsPlanted;
  };
  const std::vector<Case> cases{{"same digest", server::DigestAll(files, {})[0].md5, true},
                                {"other digest", std::string(32, '0'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server::DigestOptions options;
    options.blockIndexes = true;
    options.knownIndexes = {{planted, c.knownMd5}};
    const server::FileDigests got = server::DigestAll(files, options)[0];
    ASSERT_TRUE(got.blockIndex);
    if (c.keepsPlanted)
      EXPECT_EQ(got.blockIndex, planted);
    else
      EXPECT_TRUE(got.blockIndex->reply == fresh);
  }
}

// Nothing to index, or only files too small for it: the release is served.
TEST(BlockIndexPublish, AnEmptyReleaseAndOneOfManySmallFilesArePublished) {
  TempDir empty;
  TempDir many;
  test::Files small;
  for (int i = 0; i < 300; ++i) small[std::to_string(i) + ".txt"] = Noise(100 + i, i);
  test::WriteFiles(many, small);
  for (const TempDir* dir : {&empty, &many}) {
    server::UpdateServer server(test::TestOptions(dir->Path()));
    RawClient c(server.Port());
    EXPECT_EQ(c.Ask(cmdCheck, "").block, server.Current()->Text() + '\0');
    const RawClient::Reply reply = c.Ask(cmdBlockIndex, dir == &empty ? "0.txt" : "299.txt");
    EXPECT_EQ(reply.status, wire::kRefused);
    EXPECT_EQ(reply.block, dir == &empty ? "no such file" : "no block index for this file");
  }
}

}  // namespace
}  // namespace qv
