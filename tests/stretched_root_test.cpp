// A large file's block root taken in stretches, by one thread or several,
// in any order, is the root of its bytes; a file that changed while read
// has none.
#include "upgrade/digest/stretched_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/parallel.h"
#include "support/temp_dir.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/digest/block_root.h"

namespace qv {
namespace {

// A linear congruential generator in uint32_t, whose arithmetic wraps by definition, so a seed
// gives the same bytes everywhere. The top byte is used because the low bits of such a generator
// repeat after a few steps.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

// The reference value: all the bytes go to one hasher in a single call, with no stretches
// involved.
std::string RootOf(const std::string& content, uint32_t blockSize) {
  BlockRootHasher hasher(blockSize);
  hasher.Update(content.data(), content.size());
  const Hash256 root = hasher.Final();
  return ToHex(root.data(), root.size());
}

struct StretchCase {
  size_t size;
  uint32_t blockSize;
  uint64_t stretchBlocks;
  size_t buffer;  // smaller than a block: each block streams through it
};
void PrintTo(const StretchCase& c, std::ostream* os) {
  *os << c.size << " bytes, blocks of " << c.blockSize << ", stretches of " << c.stretchBlocks
      << ", buffer " << c.buffer;
}

class StretchedRootTest : public ::testing::TestWithParam<StretchCase> {};

// Each stretch is hashed once, in a shuffled order. Only the call that completes the set may
// return true, so ended must be 1 for either number of threads. This holds for the empty file as
// well, which therefore needs one stretch of its own.
TEST_P(StretchedRootTest, AnyOrderOnAnyThreadsGivesTheRootOfTheBytes) {
  const StretchCase& c = GetParam();
  test::TempDir dir;
  const std::string content = Noise(c.size, static_cast<uint32_t>(c.size));
  const std::string path = dir.Write("f", content);
  const std::string expected = RootOf(content, c.blockSize);
  for (unsigned threads : {1u, 3u}) {
    StretchedRoot root(path, c.size, c.blockSize, c.stretchBlocks);
    std::vector<size_t> order(root.Stretches());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(threads));
    std::atomic<int> ended{0};
    ParallelForEach(order.size(), threads, [&](size_t k) {
      // Made inside the call, since calls on several threads would overwrite a shared buffer.
      std::vector<uint8_t> buffer(c.buffer);
      if (root.Hash(order[k], buffer)) ++ended;
    });
    EXPECT_EQ(ended, 1) << threads;
    const FileDigest got = root.Result();
    EXPECT_EQ(got.Digest, expected) << threads;
    ASSERT_TRUE(got.Before && got.After);
    EXPECT_EQ(*got.Before, *got.After);
    EXPECT_EQ(got.Before->Size, static_cast<int64_t>(c.size));
  }
}

// The first sizes sit on the edges: 0, 1, exactly one block, one byte more. 10 * 2048 + 5 bytes
// make 11 blocks in stretches of 3, 3, 3 and 2, the last block holding 5 bytes. 200000 bytes in
// blocks of 4096 are 49 blocks: seven stretches of 7, or a single one when 1000 are allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchedRootTest,
    ::testing::Values(StretchCase{0, 2048, 1, 4096}, StretchCase{1, 2048, 1, 4096},
                      StretchCase{2048, 2048, 1, 4096}, StretchCase{2049, 2048, 1, 4096},
                      // The last stretch short, and its last block short.
                      StretchCase{10 * 2048 + 5, 2048, 3, 4096},
                      StretchCase{10 * 2048 + 5, 2048, 3, 2048 * 3 + 100},
                      StretchCase{200000, 4096, 7, 65536}, StretchCase{200000, 4096, 1000, 65536},
                      // Blocks larger than the buffer.
                      StretchCase{200000, 16384, 2, 5000}, StretchCase{65536, 65536, 1, 4096}));

TEST(StretchedRoot, AFileThatShrankOrGrewWhileReadHasNoDigest) {
  test::TempDir dir;
  const std::string content = Noise(50000, 4);
  for (const long change : {-1L, -20000L, 1L}) {
    // Writing again restores the full size after the change of the previous round.
    const std::string path = dir.Write("f", content);
    StretchedRoot root(path, content.size(), 2048, 4);
    ASSERT_GT(root.Stretches(), 2u);
    std::vector<uint8_t> buffer(8192);
    // 50000 bytes are 25 blocks, so 7 stretches of at most 4. This one is read before the size
    // changes, the other six after it.
    EXPECT_FALSE(root.Hash(0, buffer));
    std::filesystem::resize_file(
        test::FsPath(path), static_cast<uintmax_t>(static_cast<long>(content.size()) + change));
    bool ended = false;
    // Only the last call's value is kept: the end must be reported even when the file has become
    // too short for its stretch.
    for (size_t i = 1; i < root.Stretches(); ++i) ended = root.Hash(i, buffer);
    EXPECT_TRUE(ended);
    const FileDigest got = root.Result();
    // A grown file's first bytes still give the root, yet it changed while
    // read: never remembered.
    if (change > 0 && !got.Digest.empty()) {
      EXPECT_EQ(got.Digest, RootOf(content, 2048));
      ASSERT_TRUE(got.Before && got.After);
      EXPECT_NE(*got.Before, *got.After);
    } else {
      EXPECT_EQ(got.Digest, "") << change;
    }
  }
}

TEST(StretchedRoot, AFileOfAnotherSizeOrNoneHasNoDigest) {
  test::TempDir dir;
  const std::string path = dir.Write("f", Noise(9000, 5));
  std::vector<uint8_t> buffer(4096);
  // The root is told one byte more than the file has, one byte fewer, and then a file that does
  // not exist.
  for (const auto& [name, size] :
       {std::pair<std::string, uint64_t>{"f", 9001}, {"f", 8999}, {"missing", 9000}}) {
    StretchedRoot root(dir.Path() + name, size, 2048, 2);
    for (size_t i = 0; i < root.Stretches(); ++i) root.Hash(i, buffer);
    EXPECT_EQ(root.Result().Digest, "") << name << ' ' << size;
  }
}

TEST(StretchedRoot, StretchesAreWholeBlocksAndEnoughForEveryThread) {
  for (const uint32_t blockSize : {2048u, 131072u, kMaxSignedBlockSize}) {
    for (const unsigned threads : {1u, 2u, 16u}) {
      // 4 GiB; the 64-bit operand keeps the shift from overflowing.
      const uint64_t size = uint64_t{4} << 30;
      const uint64_t blocks = StretchedRoot::StretchBlocks(size, blockSize, threads);
      EXPECT_GE(blocks, 1u);
      // At least as many stretches as threads, each at most a few MiB or one block.
      EXPECT_GE(BlockCount(size, blockSize) / blocks, threads);
      // With blocks of 2048 bytes this allows 4096 blocks to a stretch, with 131072 bytes 64. A
      // block larger than 8 MiB is its own bound.
      EXPECT_LE(blocks * blockSize, std::max<uint64_t>(blockSize, uint64_t{8} << 20));
    }
  }
}

}  // namespace
}  // namespace qv
