// The digests of the last check, kept beside the program so that a file
// nobody touched since need not be read again. It can only make a check
// faster: an entry is used when the file system's record of the file is
// exactly the one it was digested with, and anything odd about the cache
// file makes it an empty cache.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_identity.h"
#include "upgrade/digest/file_digest.h"
#include "upgrade/release/state_files.h"

namespace qv {

class IFileSystem;

/// One file as it was when digested, with a digest of each kind taken: a
/// file may be checked by MD5 one day and by its block root the next.
struct DigestCacheEntry {
  FileIdentity Identity;
  std::array<uint8_t, 16> Md5{};
  std::array<uint8_t, 32> Blake2b{};
  std::array<uint8_t, 32> Root{};
  uint32_t RootBlockSize = 0;  // the blocks Root was taken in
  bool HasMd5 = false;
  bool HasBlake2b = false;
  bool HasRoot = false;

  /// Records the hexadecimal digest of kind (blockSize: a root's blocks,
  /// not 0); false when it is not one.
  bool SetDigest(DigestKind kind, const std::string& hex, uint32_t blockSize = 0);
  /// The digest of kind in lowercase hexadecimal, or nothing; a root only
  /// when it was taken in blocks of blockSize.
  std::optional<std::string> Digest(DigestKind kind, uint32_t blockSize = 0) const;
};

class DigestCache {
 public:
  DigestCache() = default;
  /// The cache held in bytes of the cache file whose identity is file;
  /// empty unless bytes are exactly one well-formed cache of this format.
  static DigestCache Parse(std::string_view bytes, const FileIdentity& file);
  /// The bytes of a cache file holding every entry.
  std::string Serialize() const;

  /// The entry for name (relative to the program folder, "/" between
  /// folders) when it may stand in for reading the file: the file's
  /// identity now is the recorded one, and its recorded times were stamped
  /// by the same file system before the cache file's (else it is racily
  /// clean: it could have changed again within the step of those times).
  const DigestCacheEntry* Lookup(const std::string& name, const FileIdentity& now) const;
  /// Adds or replaces the entry for name.
  void Put(const std::string& name, const DigestCacheEntry& entry);
  size_t Size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, DigestCacheEntry> entries_;
  FileIdentity written_;  // the cache file's own
};

/// The cache file at path; an empty cache when it is missing, is not a
/// regular file, is too large or damaged in any way.
DigestCache LoadDigestCache(const std::string& path);
/// Writes the cache by new file and rename; false when it cannot be written.
bool SaveDigestCache(IFileSystem& fs, const std::string& path, const DigestCache& cache);

}  // namespace qv
