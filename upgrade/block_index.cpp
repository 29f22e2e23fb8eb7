/*
 * Cuts a stream into blocks of one size, keeps a weak and a strong sum for each, and turns that
 * list into bytes and back. BuildBlockIndex makes the index, SerializeBlockIndex writes it behind
 * a 20-byte header, and ParseBlockIndex takes only bytes whose header and length agree. Entries
 * follow the order of the blocks in the file, so an entry's position alone tells its block.
 */
#include "upgrade/block_index.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/wire.h"
#include "upgrade/strong_hash.h"

namespace qv {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'B', 'I'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kWeakWidth = 6;
constexpr uint8_t kStrongWidth = 8;

}  // namespace

// The last block may be short: 5000 bytes in blocks of 2048 give 2048, 2048 and 904, then 0 past
// the end.
uint32_t BlockIndex::BlockLength(size_t i) const {
  const uint64_t start = BlockOffset(i);
  if (start >= fileSize) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(blockSize, fileSize - start));
}

// Takes the smallest power of two, from 2048 up to 1 MiB, that reaches twice the square root:
// 100,000,000 bytes give a target of 20,000 and blocks of 32,768.
uint32_t BlockSizeFor(uint64_t size) {
  const double target = 2.0 * std::sqrt(static_cast<double>(size));
  uint32_t block = 2048;
  while (block < (1u << 20) && block < target) block <<= 1;
  return block;
}

WeakSum WeakOf(const uint8_t* data, size_t n) {
  // Written as two plain sums so that the compiler vectorises them.
  uint32_t a = 0;
  uint32_t b = 0;
  const uint32_t length = static_cast<uint32_t>(n);
  for (uint32_t i = 0; i < length; ++i) {
    a += data[i];
    // Weighs each byte by its distance from the end, so order counts: 1, 2, 3 gives b = 10, while
    // 3, 2, 1 gives 14. Both sums wrap modulo 2^32.
    b += (length - i) * static_cast<uint32_t>(data[i]);
  }
  return {a, b};
}

uint64_t StrongOf(const uint8_t* data, size_t n) {
  const Sha256Digest digest = Sha256(data, n);
  return wire::ReadBE64(reinterpret_cast<const char*>(digest.data()));
}

bool BuildBlockIndex(IByteStream& in, uint32_t blockSize, BlockIndex& index) {
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) return false;
  index = BlockIndex{};
  index.blockSize = blockSize;
  const std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
  for (;;) {
    size_t filled = 0;
    // A read may come up short; filling the block first keeps its edges independent of how the
    // stream delivers its bytes.
    while (filled < blockSize) {
      const int64_t got = in.Read(block.get() + filled, blockSize - filled);
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    // A length that is an exact multiple ends here without an empty block, and an empty stream
    // gives no blocks.
    if (filled == 0) break;
    index.blocks.push_back({WeakKey(WeakOf(block.get(), filled)), StrongOf(block.get(), filled)});
    index.fileSize += filled;
    if (filled < blockSize) break;
  }
  return true;
}

size_t MaxSerializedIndexSize(uint64_t fileSize) {
  constexpr uint64_t kCap = uint64_t{64} << 20;
  const uint64_t blocks = fileSize / kMinBlockSize + 1;
  if (blocks > (kCap - kBlockIndexHeaderSize) / kBlockEntrySize) return static_cast<size_t>(kCap);
  return static_cast<size_t>(kBlockIndexHeaderSize + blocks * kBlockEntrySize);
}

std::string SerializeBlockIndex(const BlockIndex& index) {
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(kVersion);
  out += static_cast<char>(kWeakWidth);
  out += static_cast<char>(kStrongWidth);
  out += '\0';
  wire::AppendBE32(out, index.blockSize);
  wire::AppendBE64(out, index.fileSize);
  out.reserve(out.size() + index.blocks.size() * kBlockEntrySize);
  for (const BlockEntry& e : index.blocks) {
    for (int shift = 40; shift >= 0; shift -= 8) out += static_cast<char>(e.weak >> shift);
    wire::AppendBE64(out, e.strong);
  }
  return out;
}

std::optional<BlockIndex> ParseBlockIndex(std::string_view bytes) {
  if (bytes.size() < kBlockIndexHeaderSize) return std::nullopt;
  if (bytes.substr(0, 4) != std::string_view(kMagic, 4)) return std::nullopt;
  if (static_cast<uint8_t>(bytes[4]) != kVersion || static_cast<uint8_t>(bytes[5]) != kWeakWidth ||
      static_cast<uint8_t>(bytes[6]) != kStrongWidth || bytes[7] != '\0')
    return std::nullopt;
  BlockIndex index;
  index.blockSize = wire::ReadBE32(bytes.data() + 8);
  index.fileSize = wire::ReadBE64(bytes.data() + 12);
  if (index.blockSize < kMinBlockSize || index.blockSize > kMaxBlockSize) return std::nullopt;
  // Rounds up by the remainder, since adding blockSize - 1 first could overflow: 5000 over 2048 is
  // 2 + 1.
  const uint64_t count = index.fileSize / index.blockSize + (index.fileSize % index.blockSize != 0);
  const size_t body = bytes.size() - kBlockIndexHeaderSize;
  // Compared by division: count * kBlockEntrySize may not fit.
  if (body % kBlockEntrySize != 0 || body / kBlockEntrySize != count) return std::nullopt;
  // Must follow the check above: count now equals the entries present, so a false fileSize cannot
  // ask for a huge allocation.
  index.blocks.resize(static_cast<size_t>(count));
  const char* p = bytes.data() + kBlockIndexHeaderSize;
  for (BlockEntry& e : index.blocks) {
    uint64_t weak = 0;
    for (int i = 0; i < kWeakWidth; ++i) weak = (weak << 8) | static_cast<uint8_t>(p[i]);
    e.weak = weak;
    e.strong = wire::ReadBE64(p + kWeakWidth);
    p += kBlockEntrySize;
  }
  return index;
}

}  // namespace qv
