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
  changed_.wait(lock, [this] { return consumed_ == produced_; });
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
  if (kind_ == Kind::Md5) return MD5Final(md5_);
  FileHash hash{};
  crypto_generichash_final(&blake_, hash.data(), hash.size());
  return ToHex(hash.data(), hash.size());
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
    const uint8_t* chunk = buffers_.get() + slot * kChunkSize;
    if (kind_ == Kind::Md5)
      MD5Update(md5_, chunk, static_cast<uint32_t>(n));
    else
      crypto_generichash_update(&blake_, chunk, n);
    lock.lock();
    ++consumed_;
    changed_.notify_all();
  }
}

}  // namespace qv
