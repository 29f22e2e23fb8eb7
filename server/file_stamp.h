// What identifies one state of a file on disk: a body is only sent while the
// file still carries the stamp its manifest entry was made from.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace qv::server {

struct FileStamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  /// A rewrite in place that keeps the modification time (touch -r, a
  /// build with a fixed SOURCE_DATE_EPOCH) still moves the change time.
  int64_t ctimeNs = 0;
  uint64_t device = 0;
  uint64_t inode = 0;

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp&) const = default;
};

/// Whether path still carries stamp: what was read from it holds only then.
/// A publish that finds otherwise fails with kChangedWhileRead.
bool StillStamped(const std::string& path, const FileStamp& stamp);
inline constexpr const char* kChangedWhileRead = "changed while it was read; publish again";

}  // namespace qv::server
