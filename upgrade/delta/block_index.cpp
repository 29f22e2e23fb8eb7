/*
 * Cuts a stream into blocks, sums each one, and turns the resulting index into bytes and back. The
 * building side goes from BuildBlockIndex to SerializeBlockIndex. The reading side checks the
 * 20-byte header first, and ParseBlockIndex sizes its vectors only after that check has passed.
 * The size limits and the header check share one calculation of an index's length, so they cannot
 * disagree about the caps.
 */
#include "upgrade/delta/block_index.h"

#include <algorithm>
#include <memory>

#include "common/wire.h"
#include "upgrade/crypto/hashes.h"

namespace qv {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'B', 'I'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kHashedVersion = 2;
constexpr uint8_t kWeakWidth = 6;
constexpr uint8_t kStrongWidth = 8;

size_t EntrySize(bool hashed) { return hashed ? kHashedBlockEntrySize : kBlockEntrySize; }

}  // namespace

// With 4096-byte blocks and a file of 10000 bytes, block 2 starts at 8192 and is 1808 long. Block
// 3 would start past the end and gives 0; without that test the unsigned subtraction would wrap.
uint32_t BlockIndex::BlockLength(size_t i) const {
  const uint64_t start = BlockOffset(i);
  if (start >= fileSize) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(blockSize, fileSize - start));
}

WeakSum WeakOf(const uint8_t* data, size_t n) {
  // Written as two plain sums so that the compiler vectorises them.
  uint32_t a = 0;
  // The first byte weighs n and the last weighs 1, so bytes 1, 2, 3 give a = 6 and b = 3 + 4 + 3 =
  // 10. The matcher's rolling step relies on exactly these weights and on the wrap at 32 bits.
  uint32_t b = 0;
  const uint32_t length = static_cast<uint32_t>(n);
  for (uint32_t i = 0; i < length; ++i) {
    a += data[i];
    b += (length - i) * static_cast<uint32_t>(data[i]);
  }
  return {a, b};
}

uint64_t StrongOf(const uint8_t* data, size_t n) {
  const Hash256 digest = Sha256Of(data, n);
  return wire::ReadBE64(reinterpret_cast<const char*>(digest.data()));
}

bool BuildBlockIndex(IByteStream& in, uint32_t blockSize, BlockIndex& index, bool hashed) {
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) return false;
  index = BlockIndex{};
  index.blockSize = blockSize;
  index.hashed = hashed;
  const std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
  for (;;) {
    size_t filled = 0;
    // A read may return less than asked for. Filling the block regardless keeps every block but
    // the last at full size, which BlockOffset depends on.
    while (filled < blockSize) {
      const int64_t got = in.Read(block.get() + filled, blockSize - filled);
      // The index keeps the blocks added so far, so its contents mean nothing after false.
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    // A stream that ends exactly on a block boundary, or an empty one, stops here without adding
    // an empty block.
    if (filled == 0) break;
    // One digest serves both the entry's strong and the full hash, so the two always agree.
    const Hash256 digest = Sha256Of(block.get(), filled);
    index.blocks.push_back({WeakKey(WeakOf(block.get(), filled)),
                            wire::ReadBE64(reinterpret_cast<const char*>(digest.data()))});
    if (hashed) index.hashes.push_back(digest);
    index.fileSize += filled;
    if (filled < blockSize) break;
  }
  return true;
}

namespace {

// 64 MiB holds 4.7 M plain entries; a hashed index gets room for as many.
uint64_t MaxIndexBytes(bool hashed) { return hashed ? uint64_t{160} << 20 : uint64_t{64} << 20; }

// The bytes of an index of count blocks, or more than MaxIndexBytes.
uint64_t IndexBytes(uint64_t count, bool hashed) {
  const uint64_t cap = MaxIndexBytes(hashed);
  // Dividing the cap avoids a product that could overflow for a huge count. The plain form admits
  // 4793488 blocks; one more gives cap + 1.
  if (count > (cap - kBlockIndexHeaderSize) / EntrySize(hashed)) return cap + 1;
  return kBlockIndexHeaderSize + count * EntrySize(hashed);
}

size_t CappedIndexBytes(uint64_t fileSize, uint32_t blockSize, bool hashed) {
  // The extra block allows for a short last one. For an exact multiple the bound is one entry too
  // generous.
  return static_cast<size_t>(
      std::min(IndexBytes(fileSize / blockSize + 1, hashed), MaxIndexBytes(hashed)));
}

}  // namespace

size_t MaxSerializedIndexSize(uint64_t fileSize, bool hashed) {
  return CappedIndexBytes(fileSize, wire::MinAcceptedBlockSize(fileSize), hashed);
}

size_t MaxWellFormedIndexSize(uint64_t fileSize, bool hashed) {
  return CappedIndexBytes(fileSize, kMinBlockSize, hashed);
}

std::optional<BlockIndexHeader> ParseBlockIndexHeader(std::string_view bytes) {
  if (bytes.size() < kBlockIndexHeaderSize) return std::nullopt;
  if (bytes.substr(0, 4) != std::string_view(kMagic, 4)) return std::nullopt;
  const auto version = static_cast<uint8_t>(bytes[4]);
  const bool hashed = version == kHashedVersion;
  if ((version != kVersion && !hashed) || static_cast<uint8_t>(bytes[5]) != kWeakWidth ||
      static_cast<uint8_t>(bytes[6]) != (hashed ? sizeof(Hash256) : kStrongWidth) ||
      bytes[7] != '\0')
    return std::nullopt;
  BlockIndexHeader header;
  header.hashed = hashed;
  header.blockSize = wire::ReadBE32(bytes.data() + 8);
  header.fileSize = wire::ReadBE64(bytes.data() + 12);
  // Small blocks for a large file: an index, and scan tables, far larger
  // than the file calls for.
  if (header.blockSize < wire::MinAcceptedBlockSize(header.fileSize) ||
      header.blockSize > kMaxBlockSize)
    return std::nullopt;
  // Rounds up by testing the remainder, since adding blockSize - 1 first could wrap for a file
  // size near the 64-bit limit.
  const uint64_t count =
      header.fileSize / header.blockSize + (header.fileSize % header.blockSize != 0);
  const uint64_t size = IndexBytes(count, hashed);
  // An oversized count arrives as cap + 1 and is refused here, so the narrowing below loses
  // nothing.
  if (size > MaxSerializedIndexSize(header.fileSize, hashed)) return std::nullopt;
  header.serializedSize = static_cast<size_t>(size);
  return header;
}

std::string SerializeBlockIndex(const BlockIndex& index) {
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(index.hashed ? kHashedVersion : kVersion);
  out += static_cast<char>(kWeakWidth);
  out += static_cast<char>(index.hashed ? sizeof(Hash256) : kStrongWidth);
  out += '\0';
  wire::AppendBE32(out, index.blockSize);
  wire::AppendBE64(out, index.fileSize);
  out.reserve(out.size() + index.blocks.size() * EntrySize(index.hashed));
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    const BlockEntry& e = index.blocks[i];
    // Writes the low 48 bits, highest byte first, which is all that WeakKey fills.
    for (int shift = 40; shift >= 0; shift -= 8) out += static_cast<char>(e.weak >> shift);
    if (index.hashed)
      out.append(reinterpret_cast<const char*>(index.hashes[i].data()), sizeof(Hash256));
    else
      wire::AppendBE64(out, e.strong);
  }
  return out;
}

std::optional<BlockIndex> ParseBlockIndex(std::string_view bytes) {
  const std::optional<BlockIndexHeader> header = ParseBlockIndexHeader(bytes);
  // An exact length refuses both truncated and trailing bytes, and makes the division below come
  // out even.
  if (!header || bytes.size() != header->serializedSize) return std::nullopt;
  BlockIndex index;
  index.blockSize = header->blockSize;
  index.fileSize = header->fileSize;
  index.hashed = header->hashed;
  const size_t entrySize = EntrySize(index.hashed);
  const size_t count = (bytes.size() - kBlockIndexHeaderSize) / entrySize;
  index.blocks.resize(count);
  if (index.hashed) index.hashes.resize(count);
  const char* p = bytes.data() + kBlockIndexHeaderSize;
  for (size_t b = 0; b < count; ++b) {
    uint64_t weak = 0;
    for (int i = 0; i < kWeakWidth; ++i) weak = (weak << 8) | static_cast<uint8_t>(p[i]);
    index.blocks[b].weak = weak;
    // Right for both versions, because a full hash begins with the same 8 bytes.
    index.blocks[b].strong = wire::ReadBE64(p + kWeakWidth);
    if (index.hashed) std::copy(p + kWeakWidth, p + entrySize, index.hashes[b].begin());
    p += entrySize;
  }
  return index;
}

}  // namespace qv
