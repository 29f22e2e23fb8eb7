#include "upgrade/digest/chunk_hasher.h"

#include <algorithm>

#include "upgrade/crypto/encoding.h"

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
  work_.notify_one();
  thread_.join();
}

uint64_t ChunkHasher::HasherWakeups() const {
  std::lock_guard lock(mutex_);
  return hasherWakeups_;
}

uint64_t ChunkHasher::ProducerWakeups() const {
  std::lock_guard lock(mutex_);
  return producerWakeups_;
}

void ChunkHasher::WaitForRoom(std::unique_lock<std::mutex>& lock, uint64_t inFlight) {
  if (produced_ - consumed_ <= inFlight) return;
  producerWaiting_ = true;
  producerLimit_ = inFlight;
  room_.wait(lock, [&] { return produced_ - consumed_ <= inFlight; });
  producerWaiting_ = false;
  ++producerWakeups_;
}

void ChunkHasher::WaitIdle(std::unique_lock<std::mutex>& lock) {
  // Whatever is left is hashed now, however little.
  flush_ = true;
  if (hasherIdle_ && consumed_ < produced_) {
    hasherIdle_ = false;
    lock.unlock();
    work_.notify_one();
    lock.lock();
  }
  WaitForRoom(lock, 0);
  flush_ = false;
}

void ChunkHasher::Begin(Rule rule) {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  kind_ = rule.Hash;
  if (kind_ == Kind::Md5)
    MD5Init(md5_);
  else if (kind_ == Kind::Blake2b256)
    blake_.Reset();
  else if (kind_ == Kind::BlockRoot)
    root_.Reset(std::max<uint32_t>(rule.BlockSize, 1));  // blocks of nothing would never end
  else
    verifier_.Begin(*rule.List, rule.FirstBlock);
}

void ChunkHasher::Settle() {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
}

uint8_t* ChunkHasher::NextBuffer() {
  std::unique_lock lock(mutex_);
  // A full ring is left to drain by a batch before the receiver goes on.
  if (produced_ - consumed_ == kSlots) WaitForRoom(lock, kSlots - kWakeBatch);
  return buffers_.get() + (produced_ % kSlots) * kChunkSize;
}

void ChunkHasher::Commit(size_t n) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    lengths_[produced_ % kSlots] = n;
    ++produced_;
    // The hashing thread is woken for a batch, and by End for whatever is left.
    wake = hasherIdle_ && produced_ - consumed_ >= kWakeBatch;
    if (wake) hasherIdle_ = false;
  }
  if (wake) work_.notify_one();
}

std::string ChunkHasher::End() {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  if (kind_ == Kind::Md5) return MD5Final(md5_);
  if (kind_ == Kind::VerifyBlocks) {
    verifier_.Finish();
    return {};
  }
  const Hash256 hash = kind_ == Kind::Blake2b256 ? blake_.Final() : root_.Final();
  return ToHex(hash.data(), hash.size());
}

std::vector<uint64_t> ChunkHasher::FailedBlocks() const {
  std::lock_guard lock(mutex_);
  return verifier_.Failed();
}

void ChunkHasher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (consumed_ == produced_) {
      hasherIdle_ = true;
      work_.wait(lock, [this] {
        return stop_ || produced_ - consumed_ >= kWakeBatch || (flush_ && consumed_ < produced_);
      });
      hasherIdle_ = false;
      ++hasherWakeups_;
      if (consumed_ == produced_) return;  // stopping with nothing left
    }
    // Up to a batch at a time, so that room comes back to the receiver in
    // batches while it waits.
    const uint64_t first = consumed_;
    const uint64_t last = std::min<uint64_t>(produced_, first + kWakeBatch);
    size_t lengths[kWakeBatch];
    for (uint64_t i = first; i < last; ++i) lengths[i - first] = lengths_[i % kSlots];
    const Kind kind = kind_;
    lock.unlock();
    // These slots are ours until consumed_ moves past them.
    for (uint64_t i = first; i < last; ++i) {
      const uint8_t* chunk = buffers_.get() + (i % kSlots) * kChunkSize;
      const size_t n = lengths[i - first];
      if (kind == Kind::Md5)
        MD5Update(md5_, chunk, static_cast<uint32_t>(n));
      else if (kind == Kind::Blake2b256)
        blake_.Update(chunk, n);
      else if (kind == Kind::BlockRoot)
        root_.Update(chunk, n);
      else
        verifier_.Update(chunk, n);
    }
    lock.lock();
    consumed_ = last;
    if (producerWaiting_ && produced_ - consumed_ <= producerLimit_) {
      producerWaiting_ = false;
      lock.unlock();
      room_.notify_one();
      lock.lock();
    }
  }
}

}  // namespace qv
