// Digests of many files spread over threads, since publishing a large
// release is bound by hashing.
#pragma once

#include <string>
#include <vector>

#include "server/release_walk.h"

namespace qv::server {

/// A file's digests in lowercase hexadecimal; blake2b stays "" unless asked for.
struct FileDigests {
  std::string md5;
  std::string blake2b;
};

/// The MD5 (and, with withBlake2b, the BLAKE2b-256) of every file, in the
/// order given, each file read once, on up to threads threads (0: one per
/// core). Raises PublishError naming a file that cannot be read or that
/// changed while it was read, so a digest always matches its stamp.
std::vector<FileDigests> DigestAll(const std::vector<FoundFile>& files, unsigned threads,
                                   bool withBlake2b);

}  // namespace qv::server
