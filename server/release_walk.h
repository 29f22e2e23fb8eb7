// Finding the files of a release folder and refusing what the protocol
// cannot carry.
#pragma once

#include <string>
#include <vector>

#include "server/file_stamp.h"

namespace qv::server {

struct FoundFile {
  std::string name;  // relative to the folder, "\" between levels
  std::string path;  // where it lies on disk
  FileStamp stamp;
  uint32_t mode = 0;  // permission bits
};

/// Largest size the manifest's 32-bit size field carries.
constexpr int64_t kMaxListedSize = 0x7fffffff;

/// Every regular file below root, symbolic links inside root followed, in no
/// particular order. Raises PublishError naming the first file the manifest
/// cannot carry: a name with "|", CR, LF or "\", a file of 2 GiB or more, a
/// link that leads outside root or nowhere, one of the updater's own files
/// (UpgradeKey.seq at the top, names ending in .@_tmp, .@_swp, .@_part).
std::vector<FoundFile> WalkRelease(const std::string& root);

}  // namespace qv::server
