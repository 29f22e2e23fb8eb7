/*
 * Hashes a file's blocks stretch by stretch into separate parts of one shared vector, then takes
 * the root from it. The first Hash call to arrive opens the file and sizes the vector, and an
 * atomic count of stretches left picks the call that runs Finish. After a failure later stretches
 * skip their reading but still count down, so Hash must run for every index before Result is read.
 */
#include "upgrade/digest/stretched_root.h"

#include <algorithm>

#include "upgrade/crypto/encoding.h"
#include "upgrade/digest/block_hashes.h"
#include "upgrade/digest/block_root.h"

namespace qv {
namespace {

// Large enough that opening and the end of a stretch cost nothing beside
// hashing it, small enough that every thread gets several of one file.
constexpr uint64_t kMinStretchBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxStretchBytes = uint64_t{8} << 20;

}  // namespace

uint64_t StretchedRoot::StretchBlocks(uint64_t size, uint32_t blockSize, unsigned threads) {
  // For 64 MiB, 4 threads and 64 KiB blocks the share is 4 MiB, within the clamp, so a stretch is
  // 64 blocks.
  const uint64_t share = size / std::max(threads, 1u) / 4;  // a few per thread
  const uint64_t bytes = std::clamp(share, kMinStretchBytes, kMaxStretchBytes);
  return std::max<uint64_t>(1, bytes / std::max<uint32_t>(blockSize, 1));
}

StretchedRoot::StretchedRoot(std::string path, uint64_t size, uint32_t blockSize,
                             uint64_t stretchBlocks)
    : path_(std::move(path)),
      size_(size),
      blockSize_(blockSize),
      stretchBlocks_(stretchBlocks),
      stretches_(
          static_cast<size_t>((BlockCount(size, blockSize) + stretchBlocks - 1) / stretchBlocks)),
      left_(stretches_) {}

bool StretchedRoot::Open() {
  std::lock_guard lock(openMutex_);
  if (!openTried_) {
    openTried_ = true;
    // One descriptor for every stretch: reads by position share it.
    file_.emplace();
    if (!file_->Open(path_) || !(result_.Before = file_->Identity()) ||
        result_.Before->Size != static_cast<int64_t>(size_))
      failed_ = true;
    else
      hashes_.resize(BlockCount(size_, blockSize_));
  }
  return !failed_;
}

bool StretchedRoot::Hash(size_t i, std::span<uint8_t> buffer) {
  try {
    if (Open()) {
      const uint64_t first = i * stretchBlocks_;
      // The last stretch may be short: 10 blocks in stretches of 4 make 3 stretches, and stretch 2
      // starts at block 8 with 2 blocks.
      const size_t count = static_cast<size_t>(std::min(stretchBlocks_, hashes_.size() - first));
      if (!HashBlocksAt(*file_, size_, blockSize_, first, std::span(hashes_).subspan(first, count),
                        buffer))
        failed_ = true;
    }
  } catch (...) {
    std::lock_guard lock(errorMutex_);
    if (!error_) error_ = std::current_exception();
    failed_ = true;
  }
  // fetch_sub returns the count before the decrement, so 1 marks the last stretch. The
  // acquire-release order lets that thread see the hashes the others wrote.
  if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  Finish();
  return true;
}

void StretchedRoot::Finish() {
  if (!failed_) {
    result_.After = file_->Identity();
    try {
      const Hash256 root = RootOfBlockHashes(blockSize_, size_, hashes_);
      result_.Digest = ToHex(root.data(), root.size());
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<Hash256>().swap(hashes_);
  file_.reset();
}

FileDigest StretchedRoot::Result() const {
  if (error_) std::rethrow_exception(error_);
  return result_;
}

}  // namespace qv
