#include "upgrade/digest/block_hashes.h"

#include <algorithm>
#include <vector>

#include "upgrade/crypto/encoding.h"
#include "upgrade/digest/block_root.h"

namespace qv {
namespace {

// Fills buffer from offset; false when the file ends first or a read fails.
bool ReadFully(InputFile& file, uint8_t* buffer, size_t n, uint64_t offset) {
  while (n > 0) {
    const int64_t got = file.ReadAt(buffer, n, offset);
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

uint64_t BlockLength(uint64_t fileSize, uint32_t blockSize, uint64_t block) {
  const uint64_t start = block * blockSize;
  return start >= fileSize ? 0 : std::min<uint64_t>(blockSize, fileSize - start);
}

// Blocks no larger than the buffer: as many whole ones per read as fit.
bool HashSmallBlocks(InputFile& file, uint64_t fileSize, uint32_t blockSize, uint64_t first,
                     std::span<Hash256> out, std::span<uint8_t> buffer) {
  const size_t perRead = buffer.size() / blockSize;
  // One running state for every block: a one-shot hash sets one up per call,
  // which costs as much as hashing a small block.
  Sha256 block;
  for (size_t done = 0; done < out.size();) {
    const size_t count = std::min(perRead, out.size() - done);
    const uint64_t start = (first + done) * blockSize;
    const uint64_t end = std::min<uint64_t>(start + uint64_t{count} * blockSize, fileSize);
    const size_t bytes = static_cast<size_t>(std::max(end, start) - start);
    if (!ReadFully(file, buffer.data(), bytes, start)) return false;
    for (size_t k = 0; k < count; ++k) {
      const uint64_t length = BlockLength(fileSize, blockSize, first + done + k);
      block.Update(buffer.data() + k * blockSize, static_cast<size_t>(length));
      out[done + k] = block.Final();
    }
    done += count;
  }
  return true;
}

// Blocks larger than the buffer: each streamed through it.
bool HashLargeBlocks(InputFile& file, uint64_t fileSize, uint32_t blockSize, uint64_t first,
                     std::span<Hash256> out, std::span<uint8_t> buffer) {
  Sha256 block;
  for (size_t k = 0; k < out.size(); ++k) {
    uint64_t offset = (first + k) * blockSize;
    for (uint64_t left = BlockLength(fileSize, blockSize, first + k); left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!ReadFully(file, buffer.data(), n, offset)) return false;
      block.Update(buffer.data(), n);
      offset += n;
      left -= n;
    }
    out[k] = block.Final();
  }
  return true;
}

}  // namespace

bool HashBlocksAt(InputFile& file, uint64_t fileSize, uint32_t blockSize, uint64_t first,
                  std::span<Hash256> out, std::span<uint8_t> buffer) {
  if (blockSize == 0 || buffer.empty()) return false;
  if (blockSize <= buffer.size())
    return HashSmallBlocks(file, fileSize, blockSize, first, out, buffer);
  return HashLargeBlocks(file, fileSize, blockSize, first, out, buffer);
}

FileDigest RootOfOpenFile(InputFile& file, const FileIdentity& before, uint32_t blockSize,
                          std::span<uint8_t> buffer) {
  FileDigest out;
  out.Before = before;
  const auto size = static_cast<uint64_t>(before.Size);
  std::vector<Hash256> hashes(BlockCount(size, blockSize));
  if (!HashBlocksAt(file, size, blockSize, 0, hashes, buffer)) return out;
  out.After = file.Identity();
  const Hash256 root = RootOfBlockHashes(blockSize, size, hashes);
  out.Digest = ToHex(root.data(), root.size());
  return out;
}

}  // namespace qv
