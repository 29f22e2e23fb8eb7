// The root of a file's blocks: one hash standing for the SHA-256 of every
// block, so that each block can be checked on its own once a list of block
// hashes is known to give the root:
//
//   root = SHA-256( "QuorvaneUpgrade block root 1" || 0x00 || BE32(blockSize)
//                   || SHA-256(block 0) || ... || SHA-256(block n-1)
//                   || BE64(fileSize) )
//
// with the file cut into n = max(1, ceil(fileSize / blockSize)) blocks of
// blockSize bytes, the last one shorter; an empty file is one empty block.
// The size comes last so that a root can be taken as the bytes stream by.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "upgrade/crypto/hashes.h"

namespace qv {

/// The text the root starts with, its zero byte included.
inline constexpr std::string_view kBlockRootTag{"QuorvaneUpgrade block root 1\0", 29};
/// The largest block a signed release may cut a file into.
inline constexpr uint32_t kMaxSignedBlockSize = 1u << 22;

/// Whether a file of fileSize bytes may be signed in blocks of blockSize: a
/// power of two from wire::MinAcceptedBlockSize(fileSize), so the list of
/// block hashes stays what the file's size justifies, to kMaxSignedBlockSize.
bool SignableBlockSize(uint64_t fileSize, uint32_t blockSize);
/// The block size a release signs a file of fileSize bytes in unless told
/// otherwise: the one the server indexes it in, so one index serves both.
uint32_t DefaultSignedBlockSize(uint64_t fileSize);
/// How many blocks a file of fileSize bytes has (at least one).
uint64_t BlockCount(uint64_t fileSize, uint32_t blockSize);

/// The root over the hashes of every block, in order.
Hash256 RootOfBlockHashes(uint32_t blockSize, uint64_t fileSize,
                          const std::vector<Hash256>& blockHashes);

/// The root of bytes fed in pieces of any size, hashing each block as it
/// completes: memory stays one block hash state and the running root.
class BlockRootHasher {
 public:
  explicit BlockRootHasher(uint32_t blockSize);
  /// Starts anew, in blocks of blockSize.
  void Reset(uint32_t blockSize);

  void Update(const void* data, size_t n);
  /// The root of everything fed; the hasher starts anew.
  Hash256 Final();
  uint64_t BytesFed() const { return fed_; }

 private:
  uint32_t blockSize_;
  uint64_t fed_ = 0;
  uint32_t inBlock_ = 0;  // bytes of the current block fed so far
  Sha256 block_;
  /// The root's input so far: the header, then one block hash at a time.
  Sha256 root_;
};

}  // namespace qv
