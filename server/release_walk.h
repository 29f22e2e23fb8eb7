// Finding the files of a release folder and refusing what the protocol
// cannot carry.
#pragma once

#include <string>
#include <vector>

#include "server/file_stamp.h"
#include "server/name_encoding.h"

namespace qv::server {

struct FoundFile {
  std::string name;  // relative to the folder, "\" between levels, as listed
  std::string path;  // where it lies on disk
  FileStamp stamp;
  uint32_t mode = 0;  // permission bits
};

/// Every regular file below root, symbolic links inside root followed, in no
/// particular order. Raises PublishError naming the first file the manifest
/// cannot carry: a name with "|", CR, LF or "\", a file of 2 GiB or more
/// unless largeFiles, a link that leads outside root or nowhere, one of the
/// updater's own files (UpgradeKey.seq at the top, names ending in .@_tmp,
/// .@_swp, .@_part). An updater that speaks only get-file cannot read a
/// larger size at all, so largeFiles is for updaters that ask with ranges.
/// Each name is listed in encoding (NameEncoder), which may refuse it too.
std::vector<FoundFile> WalkRelease(const std::string& root, bool largeFiles, NameEncoding encoding);

}  // namespace qv::server
