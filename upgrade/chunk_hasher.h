// Digests a file body (MD5, or BLAKE2b-256 for a signed release) on a thread of its own while the
// worker receives the next chunk: the worker fills buffers from a small fixed ring and hands each
// over; memory stays the same whatever the file's size.
#pragma once

#include <sodium.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/md5.h"

namespace qv {

class ChunkHasher {
 public:
  static constexpr size_t kChunkSize = 16384;
  static constexpr size_t kSlots = 8;
  static constexpr size_t kWakeBatch = 4;

  ChunkHasher();
  ~ChunkHasher();
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  enum class Kind { Md5, Blake2b256 };

  /// Starts a new digest once every earlier chunk is done.
  void Begin(Kind kind);
  /// The next free buffer of kChunkSize bytes; waits while the ring is full.
  uint8_t* NextBuffer();
  /// Hands the buffer from NextBuffer, holding n bytes, to the hashing thread.
  void Commit(size_t n);
  /// Waits until every committed chunk is hashed; the digest of them all,
  /// in lowercase hexadecimal.
  std::string End();

 private:
  void Run();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<uint8_t[]> buffers_;
  size_t lengths_[kSlots] = {};
  uint64_t produced_ = 0;  // chunks committed
  uint64_t consumed_ = 0;  // chunks hashed
  bool stop_ = false;
  bool flush_ = false;            // a wait for the end: hash what is left, however little
  bool hasherIdle_ = false;       // the hashing thread waits for chunks
  bool producerWaiting_ = false;  // the receiving thread waits for a slot or the end
  Kind kind_ = Kind::Md5;
  TMD5Context md5_{};
  crypto_generichash_state blake_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace qv
