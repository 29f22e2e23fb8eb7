/*
 * Passes chunks from one receiving thread to one hashing thread through a ring of eight buffers.
 * NextBuffer and Commit fill and publish a slot, Run hashes the slots in commit order with the
 * lock released, and Begin and End first drain the ring through WaitIdle. One mutex guards the
 * counters and flags, and one condition variable serves both directions.
 */
#include "upgrade/chunk_hasher.h"

#include "upgrade/signature.h"

namespace qv {

ChunkHasher::ChunkHasher() : buffers_(new uint8_t[kSlots * kChunkSize]) {
  MD5Init(md5_);
  thread_ = std::thread([this] { Run(); });
}

ChunkHasher::~ChunkHasher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ChunkHasher::WaitIdle(std::unique_lock<std::mutex>& lock) {
  // Whatever is left is hashed now, however little.
  flush_ = true;
  producerWaiting_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return consumed_ == produced_; });
  producerWaiting_ = false;
  flush_ = false;
}

void ChunkHasher::Begin(Kind kind) {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  kind_ = kind;
  if (kind_ == Kind::Md5)
    MD5Init(md5_);
  else
    crypto_generichash_init(&blake_, nullptr, 0, sizeof(FileHash));
}

uint8_t* ChunkHasher::NextBuffer() {
  std::unique_lock lock(mutex_);
  producerWaiting_ = true;
  changed_.wait(lock, [this] { return produced_ - consumed_ < kSlots; });
  producerWaiting_ = false;
  // With produced_ at 10 the slot is 2, at byte 32768. Only Commit moves produced_, so a second
  // call before it returns the same buffer.
  return buffers_.get() + (produced_ % kSlots) * kChunkSize;
}

void ChunkHasher::Commit(size_t n) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    lengths_[produced_ % kSlots] = n;
    ++produced_;
    // Waking the hashing thread costs more than hashing a chunk: it is woken
    // for a batch, and by End for whatever is left.
    wake = hasherIdle_ && produced_ - consumed_ >= kWakeBatch;
  }
  if (wake) changed_.notify_all();
}

std::string ChunkHasher::End() {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  if (kind_ == Kind::Md5) return MD5Final(md5_);
  FileHash hash{};
  crypto_generichash_final(&blake_, hash.data(), hash.size());
  return ToHex(hash.data(), hash.size());
}

void ChunkHasher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (consumed_ == produced_) {
      hasherIdle_ = true;
      changed_.wait(lock, [this] {
        // flush_ counts only while a chunk is left: otherwise the thread would take the empty ring
        // below for a stop and return.
        return stop_ || produced_ - consumed_ >= kWakeBatch || (flush_ && consumed_ < produced_);
      });
      hasherIdle_ = false;
      if (consumed_ == produced_) return;  // stopping with nothing left
    }
    const size_t slot = consumed_ % kSlots;
    const size_t n = lengths_[slot];
    lock.unlock();
    // The slot is ours until consumed_ moves past it.
    const uint8_t* chunk = buffers_.get() + slot * kChunkSize;
    // kind_ and the digest state are used without the lock; Begin changes them only after WaitIdle
    // has seen every committed chunk hashed.
    if (kind_ == Kind::Md5)
      MD5Update(md5_, chunk, static_cast<uint32_t>(n));
    else
      crypto_generichash_update(&blake_, chunk, n);
    lock.lock();
    ++consumed_;
    if (producerWaiting_) changed_.notify_all();
  }
}

}  // namespace qv
