// The root a signed release names for every file, pinned against answers
// computed by a separate implementation (Python's hashlib), whole and fed in
// pieces of every awkward size.
#include "upgrade/digest/block_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wire.h"
#include "upgrade/crypto/encoding.h"

namespace qv {
namespace {

// Byte i is (i * 31 + 7) & 0xff, so the data runs 7, 38, 69 and repeats every 256 bytes. The roots
// in kRoots hold only for this formula; change it and every one must be computed anew.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

std::string Hex(const Hash256& h) { return ToHex(h.data(), h.size()); }

struct RootCase {
  size_t size;
  uint32_t blockSize;
  const char* root;
};

// The sizes sit on the block edges: empty, part of a block, exactly one, one byte over, and 100000
// bytes in blocks of 4096, which is 24 full blocks and a last one of 1696 bytes.
const RootCase kRoots[] = {
    {0, 1024, "e43945cbb6b24b8b7542640fdfb20563d3a1e784c52378dee423138c4077d07d"},
    {3, 1024, "4be4e2a467c814b78b6a6cea0c3775f0955567d0cc8bd0f3672302d3d3f4a314"},
    {1024, 1024, "0205abeb5d0d2679bb012f2c307374526b534162aa6c3dd3f06e4f1caf5afa6c"},
    {1025, 1024, "f973be2e488caf15aeccb225f1d18149025ab9d0a7fe668c586bb3d12dbe7a25"},
    {100000, 4096, "e8b375b9d82fdfee6c8ea934350746eb96c0970ec1909eba12ff4e37f2cffd7e"},
};

TEST(BlockRoot, KnownAnswersWholeInPiecesAndFromTheBlockList) {
  for (const RootCase& c : kRoots) {
    SCOPED_TRACE(c.size);
    const std::string data = Pattern(c.size);
    BlockRootHasher whole(c.blockSize);
    whole.Update(data.data(), data.size());
    EXPECT_EQ(Hex(whole.Final()), c.root);

    // Pieces that cross block ends at every offset; the hasher is reused.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1023}, size_t{4097}}) {
      for (size_t at = 0; at < data.size(); at += piece)
        whole.Update(data.data() + at, std::min(piece, data.size() - at));
      // BytesFed is read before Final. It equals one body's size on every pass only because the
      // preceding Final started the count again.
      EXPECT_EQ(whole.BytesFed(), data.size());
      EXPECT_EQ(Hex(whole.Final()), c.root) << "pieces of " << piece;
    }

    std::vector<Hash256> blocks;
    // BlockCount is 1 for an empty file, so size 0 still puts one hash in the list, that of zero
    // bytes.
    for (uint64_t b = 0; b < BlockCount(c.size, c.blockSize); ++b) {
      const size_t at = static_cast<size_t>(b) * c.blockSize;
      // The last block is hashed at its real length, without padding: for 1025 bytes the second
      // hash covers a single byte.
      blocks.push_back(Sha256Of(data.data() + at, std::min<size_t>(c.blockSize, c.size - at)));
    }
    EXPECT_EQ(Hex(RootOfBlockHashes(c.blockSize, c.size, blocks)), c.root);
  }
}

TEST(BlockRoot, OnlyPowersOfTwoTheFileSizeJustifiesMayBeSigned) {
  const uint64_t gib = uint64_t{1} << 30;
  const uint32_t least = wire::MinAcceptedBlockSize(gib);
  EXPECT_TRUE(SignableBlockSize(gib, DefaultSignedBlockSize(gib)));
  EXPECT_TRUE(SignableBlockSize(gib, least));
  EXPECT_FALSE(SignableBlockSize(gib, least / 2));  // too many hashes for its size
  EXPECT_FALSE(SignableBlockSize(gib, least + 1));
  EXPECT_FALSE(SignableBlockSize(gib, kMaxSignedBlockSize * 2));
  // A block size of zero is refused even for an empty file.
  EXPECT_FALSE(SignableBlockSize(0, 0));
  EXPECT_TRUE(SignableBlockSize(0, wire::kIndexBlockFloor));
  EXPECT_EQ(BlockCount(0, 1024), 1u);
  EXPECT_EQ(BlockCount(2048, 1024), 2u);
  // A partial block counts as a whole one: 2049 is two blocks of 1024 and one byte.
  EXPECT_EQ(BlockCount(2049, 1024), 3u);
}

}  // namespace
}  // namespace qv
