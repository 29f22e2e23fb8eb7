// Digests a file body (MD5, BLAKE2b-256, a block root for a signed release, or each block against
// a list that gives the signed root) on a thread of its
// own while the worker receives the next chunk: the worker fills buffers from a small fixed ring
// and hands each over; memory stays the same whatever the file's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/md5.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/digest/verified_blocks.h"

namespace qv {

class ChunkHasher {
 public:
  /// Each chunk costs the receiver reads and a write of its own, so fewer
  /// larger ones cost less; progress still moves every 64 KiB.
  static constexpr size_t kChunkSize = 65536;
  static constexpr size_t kSlots = 16;
  /// Either thread sleeps until this many chunks wait for it (or the end):
  /// a wake-up costs more than hashing or receiving one chunk.
  static constexpr size_t kWakeBatch = 4;

  ChunkHasher();
  ~ChunkHasher();
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  enum class Kind { Md5, Blake2b256, BlockRoot, VerifyBlocks };
  /// A kind, and for BlockRoot the block size of the root. VerifyBlocks
  /// checks every block against List (which must outlive the digest),
  /// the bytes starting at block FirstBlock.
  struct Rule {
    Rule(Kind hash = Kind::Md5, uint32_t blockSize = 0) : Hash(hash), BlockSize(blockSize) {}
    Rule(const BlockHashList& list, uint64_t firstBlock)
        : Hash(Kind::VerifyBlocks),
          BlockSize(list.BlockSize),
          List(&list),
          FirstBlock(firstBlock) {}
    Kind Hash;
    uint32_t BlockSize;
    const BlockHashList* List = nullptr;
    uint64_t FirstBlock = 0;
  };

  /// Starts a new digest once every earlier chunk is done.
  void Begin(Rule rule);
  /// The next free buffer of kChunkSize bytes; when the ring is full, waits
  /// until kWakeBatch buffers are free.
  uint8_t* NextBuffer();
  /// Hands the buffer from NextBuffer, holding n bytes, to the hashing thread.
  void Commit(size_t n);
  /// Waits until every committed chunk is hashed; the digest of them all,
  /// in lowercase hexadecimal ("" for VerifyBlocks).
  std::string End();
  /// Waits until every committed chunk is hashed, and ends nothing: after
  /// it the hashing thread no longer reads a rule's list, which may go.
  void Settle();
  /// After End of VerifyBlocks: the blocks that did not match, ascending.
  std::vector<uint64_t> FailedBlocks() const;

  /// Times the hashing thread was woken, and the receiving thread woken
  /// after waiting for room or the end.
  uint64_t HasherWakeups() const;
  uint64_t ProducerWakeups() const;

 private:
  void Run();
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  /// The receiving thread sleeps until at most inFlight chunks are unhashed.
  void WaitForRoom(std::unique_lock<std::mutex>& lock, uint64_t inFlight);

  std::unique_ptr<uint8_t[]> buffers_;
  size_t lengths_[kSlots] = {};
  uint64_t produced_ = 0;  // chunks committed
  uint64_t consumed_ = 0;  // chunks hashed
  bool stop_ = false;
  bool flush_ = false;            // a wait for the end: hash what is left, however little
  bool hasherIdle_ = false;       // the hashing thread sleeps until woken
  bool producerWaiting_ = false;  // the receiving thread sleeps until woken
  uint64_t producerLimit_ = 0;    // ... for at most this many unhashed chunks
  uint64_t hasherWakeups_ = 0;
  uint64_t producerWakeups_ = 0;
  Kind kind_ = Kind::Md5;
  TMD5Context md5_{};
  Blake2b256 blake_;
  BlockRootHasher root_{1};
  BlockVerifier verifier_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // for the hashing thread
  std::condition_variable room_;  // for the receiving thread
  std::thread thread_;
};

}  // namespace qv
