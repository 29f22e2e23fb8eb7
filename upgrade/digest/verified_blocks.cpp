/*
 * Ties a list of block hashes to a signed root, then checks streamed bytes against that list.
 * BlockVerifier is used as Begin, any number of Update calls, then Finish; EndBlock compares each
 * block and moves on to the next number.
 */
#include "upgrade/digest/verified_blocks.h"

#include <algorithm>

#include "upgrade/digest/block_root.h"

namespace qv {

uint32_t BlockHashList::BlockLength(uint64_t block) const {
  const uint64_t start = BlockOffset(block);
  // With 10 bytes in blocks of 4, block 2 has length 2 and block 3, past the end, has 0.
  if (start >= FileSize) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(BlockSize, FileSize - start));
}

bool GivesSignedRoot(const BlockHashList& list, const SignedBlocks& root) {
  return list.BlockSize == root.BlockSize && list.FileSize == root.Size &&
         SignableBlockSize(root.Size, root.BlockSize) &&
         list.Hashes.size() == BlockCount(root.Size, root.BlockSize) &&
         RootOfBlockHashes(list.BlockSize, list.FileSize, list.Hashes) == root.Root;
}

void BlockVerifier::Begin(const BlockHashList& list, uint64_t firstBlock) {
  list_ = &list;
  block_ = firstBlock;
  inBlock_ = 0;
  hash_.Reset();
  failed_.clear();
}

void BlockVerifier::Update(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Input may be cut anywhere: each pass takes no more than the current block still lacks.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, list_->BlockSize - inBlock_));
    hash_.Update(p, take);
    inBlock_ += take;
    p += take;
    n -= take;
    if (inBlock_ == list_->BlockSize) EndBlock();
  }
}

void BlockVerifier::Finish() {
  if (inBlock_ > 0) EndBlock();
}

void BlockVerifier::EndBlock() {
  const Hash256 got = hash_.Final();
  // A short block passes only where the list's last, short block lies.
  const bool listed = block_ < list_->Hashes.size() && inBlock_ == list_->BlockLength(block_);
  // listed is tested first, which keeps the index inside Hashes.
  if (!listed || got != list_->Hashes[block_]) failed_.push_back(block_);
  ++block_;
  inBlock_ = 0;
}

}  // namespace qv
