/*
 * Serves reads at any offset by clamping each request to the bytes in range, then copying from
 * memory or passing it to the source beneath. Joined and sliced sources only translate offsets, so
 * they can nest. The in-order Read of memory advances at_, which ReadAt leaves alone.
 */
#include "upgrade/delta/byte_source.h"

#include <algorithm>
#include <cstring>

namespace qv {

FileByteSource::FileByteSource(InputFile& file) : file_(file) {
  const int64_t size = file_.Size();
  // A negative size becomes 0, since the cast would turn it into a huge one.
  size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
}

int64_t FileByteSource::ReadAt(void* buf, size_t n, uint64_t offset) {
  if (offset >= size_) return 0;
  // A file that grew since is read as it was measured.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  return file_.ReadAt(buf, n, offset);
}

int64_t MemoryByteSource::Read(void* buf, size_t n) {
  n = std::min(n, bytes_.size() - at_);
  if (n == 0) return 0;
  std::memcpy(buf, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<int64_t>(n);
}

int64_t MemoryByteSource::ReadAt(void* buf, size_t n, uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  n = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
  if (n == 0) return 0;
  std::memcpy(buf, bytes_.data() + offset, n);
  return static_cast<int64_t>(n);
}

int64_t ConcatSource::ReadAt(void* buf, size_t n, uint64_t offset) {
  const uint64_t seam = first_.Size();
  // With a seam at 10, 8 bytes asked at 6 yield at most 4; the next call, at 10, reads second_
  // from 0.
  if (offset >= seam) return second_.ReadAt(buf, n, offset - seam);
  return first_.ReadAt(buf, static_cast<size_t>(std::min<uint64_t>(n, seam - offset)), offset);
}

int64_t SliceSource::ReadAt(void* buf, size_t n, uint64_t offset) {
  if (offset >= length_) return 0;
  return source_.ReadAt(buf, static_cast<size_t>(std::min<uint64_t>(n, length_ - offset)),
                        offset_ + offset);
}

}  // namespace qv
