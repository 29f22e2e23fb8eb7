// What the file system records about a file that changes whenever its
// content can have changed, and the clock those records are taken by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

/// Size, times in nanoseconds, inode and device of a file (on Windows the
/// file index and the volume's serial number); two equal
/// identities of a regular file mean its content was not replaced or
/// rewritten in between, unless both changes fell into one clock tick.
struct FileIdentity {
  bool Regular = false;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  uint64_t Inode = 0;
  uint64_t Device = 0;

  bool operator==(const FileIdentity&) const = default;
};

/// The identity of path itself (a symbolic link is not followed);
/// nothing when path does not exist or cannot be examined.
std::optional<FileIdentity> LStatIdentity(const std::string& path);

/// The identity of the file that opening path for reading reaches (a link
/// is followed); nothing when it cannot be opened. Cheaper than a read's
/// open: nothing is set up for reading.
std::optional<FileIdentity> OpenedIdentity(const std::string& path);

/// The time file systems stamp changes with: the coarse wall clock, in
/// nanoseconds. A change made after this call is stamped with this time or
/// a later one.
int64_t FileClockNowNs();

}  // namespace qv
