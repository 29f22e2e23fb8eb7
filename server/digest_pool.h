// Digests and block indexes of many files spread over threads, since
// publishing a large release is bound by hashing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/file_index.h"
#include "server/release_walk.h"
#include "upgrade/crypto/hashes.h"

namespace qv::server {

/// A file's digests in lowercase hexadecimal; blake2b stays "" unless asked
/// for, blockIndex null unless asked for and the file is indexed, blockRoot
/// empty unless asked for.
struct FileDigests {
  std::string md5;
  std::string blake2b;
  IndexReply blockIndex;
  std::optional<Hash256> blockRoot;
};

/// An index built at an earlier publish, with the MD5 the file had then.
struct KnownIndex {
  IndexReply index;
  std::string md5;
};

struct DigestOptions {
  unsigned threads = 0;  // 0: one per core
  bool withBlake2b = false;
  /// Keep the index replies of every file of at least wire::kMinIndexedSize.
  bool blockIndexes = false;
  /// Empty, or per file the block size to take its block root in (0: none),
  /// as a signature envelope of format 2 lists it. An indexed file is then
  /// indexed hashed at that size and its root taken from the index; a
  /// smaller one has its root taken in the read for its digests.
  std::vector<uint32_t> rootBlockSizes;
  /// Empty, or per file an index already built from the same stamp (null:
  /// none), taken as it is instead of reading the file again when it was
  /// built as this publish plans and the file's MD5 is still the one it was
  /// built with.
  std::vector<KnownIndex> knownIndexes;
};

/// The digests of every file, in the order given. A file's digests come from
/// one read of it and its index from another, as tasks of their own, largest
/// first, so one large file keeps two threads busy. Raises PublishError
/// naming a file that cannot be read or that changed while it was read, so
/// a digest or index always matches its stamp.
std::vector<FileDigests> DigestAll(const std::vector<FoundFile>& files,
                                   const DigestOptions& options);

}  // namespace qv::server
