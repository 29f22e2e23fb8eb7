// A regular file opened for reading, closed when the object goes away.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace qv {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// Opens path for reading. Fails (with Error() set) for anything but a
  /// regular file, so a folder or a pipe never reads as a file.
  bool Open(const std::string& path);
  /// Size in bytes of the open file, or -1 when it cannot be taken.
  int64_t Size();
  /// The identity of the open file, or nothing when it cannot be taken.
  std::optional<FileIdentity> Identity();
  /// Up to n bytes into buf; 0 at the end of the file, -1 on a failure.
  int64_t Read(void* buf, size_t n);
  /// Up to n bytes from offset into buf, leaving the read position alone;
  /// 0 past the end of the file, -1 on a failure. Several threads may read
  /// one open file this way at once.
  int64_t ReadAt(void* buf, size_t n, uint64_t offset);
  /// Appends the rest of the file to text, but at most max bytes, so a
  /// caller that passes one more than it accepts sees an oversized file
  /// without holding it whole. False on a read failure (Error() set).
  bool ReadRest(std::string& text, size_t max);
  /// The system error number of the last failure.
  int Error() const { return error_.load(std::memory_order_relaxed); }

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
  std::atomic<int> error_{0};  // set by reads that may run at once
  // Where Read goes on, on Windows: a positioned read there moves the
  // system's own file position, so Read keeps its own.
  [[maybe_unused]] uint64_t position_ = 0;
};

/// True only for an existing regular file (a folder does not count).
bool FileExists(const std::string& path);
/// True only for an existing folder.
bool DirectoryExists(const std::string& path);
/// True when anything at all is at path: a file, a folder, a link (even one
/// that leads nowhere), a pipe.
bool PathExists(const std::string& path);

}  // namespace qv
