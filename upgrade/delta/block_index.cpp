#include "upgrade/delta/block_index.h"

#include <algorithm>
#include <memory>

#include "common/wire.h"
#include "upgrade/crypto/hashes.h"

namespace qv {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'B', 'I'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kWeakWidth = 6;
constexpr uint8_t kStrongWidth = 8;

}  // namespace

uint32_t BlockIndex::BlockLength(size_t i) const {
  const uint64_t start = BlockOffset(i);
  if (start >= fileSize) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(blockSize, fileSize - start));
}

WeakSum WeakOf(const uint8_t* data, size_t n) {
  // Written as two plain sums so that the compiler vectorises them.
  uint32_t a = 0;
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

bool BuildBlockIndex(IByteStream& in, uint32_t blockSize, BlockIndex& index) {
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) return false;
  index = BlockIndex{};
  index.blockSize = blockSize;
  const std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
  for (;;) {
    size_t filled = 0;
    while (filled < blockSize) {
      const int64_t got = in.Read(block.get() + filled, blockSize - filled);
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    if (filled == 0) break;
    index.blocks.push_back({WeakKey(WeakOf(block.get(), filled)), StrongOf(block.get(), filled)});
    index.fileSize += filled;
    if (filled < blockSize) break;
  }
  return true;
}

namespace {

constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;

// The bytes of an index of count blocks, or more than kMaxIndexBytes.
uint64_t IndexBytes(uint64_t count) {
  if (count > (kMaxIndexBytes - kBlockIndexHeaderSize) / kBlockEntrySize) return kMaxIndexBytes + 1;
  return kBlockIndexHeaderSize + count * kBlockEntrySize;
}

size_t CappedIndexBytes(uint64_t fileSize, uint32_t blockSize) {
  return static_cast<size_t>(std::min(IndexBytes(fileSize / blockSize + 1), kMaxIndexBytes));
}

}  // namespace

size_t MaxSerializedIndexSize(uint64_t fileSize) {
  return CappedIndexBytes(fileSize, wire::MinAcceptedBlockSize(fileSize));
}

size_t MaxWellFormedIndexSize(uint64_t fileSize) {
  return CappedIndexBytes(fileSize, kMinBlockSize);
}

std::optional<BlockIndexHeader> ParseBlockIndexHeader(std::string_view bytes) {
  if (bytes.size() < kBlockIndexHeaderSize) return std::nullopt;
  if (bytes.substr(0, 4) != std::string_view(kMagic, 4)) return std::nullopt;
  if (static_cast<uint8_t>(bytes[4]) != kVersion || static_cast<uint8_t>(bytes[5]) != kWeakWidth ||
      static_cast<uint8_t>(bytes[6]) != kStrongWidth || bytes[7] != '\0')
    return std::nullopt;
  BlockIndexHeader header;
  header.blockSize = wire::ReadBE32(bytes.data() + 8);
  header.fileSize = wire::ReadBE64(bytes.data() + 12);
  // Small blocks for a large file: an index, and scan tables, far larger
  // than the file calls for.
  if (header.blockSize < wire::MinAcceptedBlockSize(header.fileSize) ||
      header.blockSize > kMaxBlockSize)
    return std::nullopt;
  const uint64_t count =
      header.fileSize / header.blockSize + (header.fileSize % header.blockSize != 0);
  const uint64_t size = IndexBytes(count);
  if (size > MaxSerializedIndexSize(header.fileSize)) return std::nullopt;
  header.serializedSize = static_cast<size_t>(size);
  return header;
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
  const std::optional<BlockIndexHeader> header = ParseBlockIndexHeader(bytes);
  if (!header || bytes.size() != header->serializedSize) return std::nullopt;
  BlockIndex index;
  index.blockSize = header->blockSize;
  index.fileSize = header->fileSize;
  const size_t count = (bytes.size() - kBlockIndexHeaderSize) / kBlockEntrySize;
  index.blocks.resize(count);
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
