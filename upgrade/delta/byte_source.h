// Where the bytes of block deltas come from: a stream read once in order (a
// file being indexed, the reply carrying the missing ranges) or a local file
// read at any offset (the old copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/input_file.h"

namespace qv {

class IByteStream {
 public:
  virtual ~IByteStream() = default;
  /// Up to n bytes into buf; 0 at the end, -1 on a failure.
  virtual int64_t Read(void* buf, size_t n) = 0;
};

class IRandomSource {
 public:
  virtual ~IRandomSource() = default;
  /// Bytes the source holds.
  virtual uint64_t Size() const = 0;
  /// Up to n bytes from offset into buf; 0 past the end, -1 on a failure.
  virtual int64_t ReadAt(void* buf, size_t n, uint64_t offset) = 0;
};

/// An open file as either kind; its size is taken once, when made.
class FileByteSource : public IByteStream, public IRandomSource {
 public:
  explicit FileByteSource(InputFile& file);
  int64_t Read(void* buf, size_t n) override { return file_.Read(buf, n); }
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  InputFile& file_;
  uint64_t size_ = 0;
};

/// Bytes in memory as either kind; they must outlive the source.
class MemoryByteSource : public IByteStream, public IRandomSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  int64_t Read(void* buf, size_t n) override;
  uint64_t Size() const override { return bytes_.size(); }
  int64_t ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

/// Two sources read as one, first then second: the blocks a new file shares
/// with either are found by one scan. Both must outlive it.
class ConcatSource : public IRandomSource {
 public:
  ConcatSource(IRandomSource& first, IRandomSource& second) : first_(first), second_(second) {}
  uint64_t Size() const override { return first_.Size() + second_.Size(); }
  /// Never reads across the seam in one call: callers take short reads.
  int64_t ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  IRandomSource& first_;
  IRandomSource& second_;
};

/// A stretch of a source, read as a source of its own. The source must
/// outlive it.
class SliceSource : public IRandomSource {
 public:
  SliceSource(IRandomSource& source, uint64_t offset, uint64_t length)
      : source_(source), offset_(offset), length_(length) {}
  uint64_t Size() const override { return length_; }
  int64_t ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  IRandomSource& source_;
  uint64_t offset_;
  uint64_t length_;
};

}  // namespace qv
