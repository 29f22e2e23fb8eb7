// A list of block hashes that gives a signed root: from then on each block of
// the file is checked on its own, as it arrives or is copied, and a bad one is
// known by its number instead of by the whole file failing at its end.
#pragma once

#include <cstdint>
#include <vector>

#include "upgrade/crypto/hashes.h"
#include "upgrade/release/signed_blocks.h"

namespace qv {

/// The SHA-256 of every block of one file, in order.
struct BlockHashList {
  uint32_t BlockSize = 0;
  uint64_t FileSize = 0;
  std::vector<Hash256> Hashes;

  uint64_t BlockOffset(uint64_t block) const { return block * BlockSize; }
  /// The length of block (the last may be short; an empty file's one block is empty).
  uint32_t BlockLength(uint64_t block) const;
};

/// Whether list is exactly what root signs: the same block size and file
/// size, as many hashes as the file has blocks, and their root.
bool GivesSignedRoot(const BlockHashList& list, const SignedBlocks& root);

/// Checks bytes fed in order from a block boundary against a list: each
/// block is hashed when it completes (the last one at Finish) and a block
/// whose hash differs is recorded. Memory: one hash state.
class BlockVerifier {
 public:
  /// Starts anew at firstBlock of list (which must outlive the use).
  void Begin(const BlockHashList& list, uint64_t firstBlock);
  void Update(const void* data, size_t n);
  /// Checks the block fed last when it is the file's short last one.
  void Finish();

  /// The numbers of the blocks that did not match, ascending; a block fed
  /// beyond the list's end counts as one that did not.
  const std::vector<uint64_t>& Failed() const { return failed_; }

 private:
  void EndBlock();

  const BlockHashList* list_ = nullptr;
  uint64_t block_ = 0;  // the number of the block being fed
  uint64_t inBlock_ = 0;
  Sha256 hash_;
  std::vector<uint64_t> failed_;
};

}  // namespace qv
