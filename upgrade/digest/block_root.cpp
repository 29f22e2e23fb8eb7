/*
 * Computes a block root from ready hashes or from streamed bytes. Both ways write the header and
 * size through the same helpers, so equal blocks give equal roots. The hasher keeps root_ primed
 * with the header, adds each block hash in order, and appends the size in Final.
 */
#include "upgrade/digest/block_root.h"

#include <algorithm>
#include <bit>

#include "common/wire.h"

namespace qv {
namespace {

void HashHeader(Sha256& root, uint32_t blockSize) {
  std::string header(kBlockRootTag);
  wire::AppendBE32(header, blockSize);
  root.Update(header.data(), header.size());
}

void HashSize(Sha256& root, uint64_t fileSize) {
  std::string size;
  wire::AppendBE64(size, fileSize);
  root.Update(size.data(), size.size());
}

}  // namespace

bool SignableBlockSize(uint64_t fileSize, uint32_t blockSize) {
  return std::has_single_bit(blockSize) && blockSize >= wire::MinAcceptedBlockSize(fileSize) &&
         blockSize <= kMaxSignedBlockSize;
}

uint32_t DefaultSignedBlockSize(uint64_t fileSize) { return wire::IndexBlockSize(fileSize); }

uint64_t BlockCount(uint64_t fileSize, uint32_t blockSize) {
  // Rounds up: 10 bytes in blocks of 4 give 13 / 4 = 3. blockSize must not be 0.
  return std::max<uint64_t>(1, (fileSize + blockSize - 1) / blockSize);
}

Hash256 RootOfBlockHashes(uint32_t blockSize, uint64_t fileSize,
                          const std::vector<Hash256>& blockHashes) {
  Sha256 root;
  HashHeader(root, blockSize);
  for (const Hash256& h : blockHashes) root.Update(h.data(), h.size());
  HashSize(root, fileSize);
  return root.Final();
}

BlockRootHasher::BlockRootHasher(uint32_t blockSize) { Reset(blockSize); }

void BlockRootHasher::Reset(uint32_t blockSize) {
  blockSize_ = blockSize;
  fed_ = 0;
  inBlock_ = 0;
  block_.Reset();
  root_.Reset();
  HashHeader(root_, blockSize_);
}

void BlockRootHasher::Update(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Stops at the block's edge: with blocks of 4 and 3 bytes already in, feeding 6 takes 1, 4,
    // then 1.
    const size_t take = std::min<size_t>(n, blockSize_ - inBlock_);
    block_.Update(p, take);
    inBlock_ += static_cast<uint32_t>(take);
    fed_ += take;
    p += take;
    n -= take;
    if (inBlock_ == blockSize_) {
      // The next block reuses block_ without a Reset, relying on Final to leave it fresh.
      const Hash256 h = block_.Final();
      root_.Update(h.data(), h.size());
      inBlock_ = 0;
    }
  }
}

Hash256 BlockRootHasher::Final() {
  // The last block is short, or the file is empty and is one empty block.
  if (inBlock_ > 0 || fed_ == 0) {
    const Hash256 h = block_.Final();
    root_.Update(h.data(), h.size());
  }
  HashSize(root_, fed_);
  const Hash256 root = root_.Final();
  // Puts the header back into root_, without which the next root would differ.
  Reset(blockSize_);
  return root;
}

}  // namespace qv
