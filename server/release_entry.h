// One file of a published release: its manifest line and where it lies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/file_index.h"
#include "server/file_stamp.h"

namespace qv::server {

struct ReleaseEntry {
  std::string name;  // as the manifest lists it and the updater asks for it
  std::string path;  // on disk; never derived from a request
  FileStamp stamp;   // the state the digest was taken from
  int32_t attributes = 0;
  std::string digest;
  /// The block index replies; null for a file not indexed.
  IndexReply blockIndex;
};

}  // namespace qv::server
