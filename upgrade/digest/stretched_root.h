// The block root of one large file taken by several threads at once: the
// file is cut into stretches of whole blocks, each hashed on its own, and
// the root is taken from the block hashes in order once the last is done.
// Memory is the list of block hashes (32 bytes a block, which the signed
// block size bounds by the file's size) while the file is being read.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/digest/file_digest.h"

namespace qv {

class StretchedRoot {
 public:
  /// The stretch size for a file of size bytes read by threads threads at
  /// once: whole blocks, enough stretches to keep them busy, none so large
  /// that a thread is left alone with it at the end.
  static uint64_t StretchBlocks(uint64_t size, uint32_t blockSize, unsigned threads);

  /// path is expected to hold size bytes, its root in blocks of blockSize
  /// (not 0) taken in stretches of stretchBlocks blocks (not 0).
  StretchedRoot(std::string path, uint64_t size, uint32_t blockSize, uint64_t stretchBlocks);
  StretchedRoot(const StretchedRoot&) = delete;
  StretchedRoot& operator=(const StretchedRoot&) = delete;

  size_t Stretches() const { return stretches_; }
  /// Hashes stretch i through buffer; may run on any thread, each stretch
  /// once. True for the call that ended the last stretch: Result() is ready.
  bool Hash(size_t i, std::span<uint8_t> buffer);
  /// As DigestFile gives it, except that a file found changed in size while
  /// read has no digest. An error a stretch raised is raised here.
  FileDigest Result() const;

 private:
  bool Open();
  void Finish();

  const std::string path_;
  const uint64_t size_;
  const uint32_t blockSize_;
  const uint64_t stretchBlocks_;
  const size_t stretches_;

  std::mutex openMutex_;
  bool openTried_ = false;
  std::optional<InputFile> file_;  // open while read
  std::vector<Hash256> hashes_;    // while read; gone once the root is taken
  std::atomic<bool> failed_{false};
  std::atomic<size_t> left_;  // stretches not yet ended
  std::mutex errorMutex_;
  std::exception_ptr error_;
  FileDigest result_;
};

}  // namespace qv
