#include "upgrade/chunk_hasher.h"

namespace qv {

ChunkHasher::ChunkHasher() : buffers_(new uint8_t[kSlots * kChunkSize]) {
  MD5Init(context_);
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
  changed_.wait(lock, [this] { return consumed_ == produced_; });
}

void ChunkHasher::Begin() {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  MD5Init(context_);
}

uint8_t* ChunkHasher::NextBuffer() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return produced_ - consumed_ < kSlots; });
  return buffers_.get() + (produced_ % kSlots) * kChunkSize;
}

void ChunkHasher::Commit(size_t n) {
  {
    std::lock_guard lock(mutex_);
    lengths_[produced_ % kSlots] = n;
    ++produced_;
  }
  changed_.notify_all();
}

std::string ChunkHasher::End() {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  return MD5Final(context_);
}

void ChunkHasher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || consumed_ < produced_; });
    if (consumed_ == produced_) return;  // stopping with nothing left
    const size_t slot = consumed_ % kSlots;
    const size_t n = lengths_[slot];
    lock.unlock();
    // The slot is ours until consumed_ moves past it.
    MD5Update(context_, buffers_.get() + slot * kChunkSize, static_cast<uint32_t>(n));
    lock.lock();
    ++consumed_;
    changed_.notify_all();
  }
}

}  // namespace qv
