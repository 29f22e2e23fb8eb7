// Digests of many files spread over threads, since publishing a large
// release is bound by hashing.
#pragma once

#include <string>
#include <vector>

#include "common/md5.h"
#include "server/release_walk.h"

namespace qv::server {

/// A file's digest as text, "" when it cannot be read.
using DigestFunction = std::string (*)(const std::string& path);

/// The digest (MD5 unless said otherwise) of every file, in the order given,
/// on up to threads threads (0: one per core). Raises PublishError naming a
/// file that cannot be read or that changed while it was read, so a digest
/// always matches its stamp.
std::vector<std::string> DigestAll(const std::vector<FoundFile>& files, unsigned threads,
                                   DigestFunction digest = MD5File);

}  // namespace qv::server
