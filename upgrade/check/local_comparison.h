// Compares manifest entries with their local copies on every core: size
// first, then the digest, each file read once (a large file's block root by
// all threads at once, in stretches). The entries are queued in
// manifest order and come out in it, so the pending list and the error
// raised are those of a check that compares one entry after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "upgrade/check/digest_cache.h"
#include "upgrade/digest/file_digest.h"
#include "upgrade/release/pending_file.h"

namespace qv {

/// What one entry is compared by.
struct LocalCheck {
  std::string Name;  // below the program folder, "/" between folders: the cache's key
  int64_t Size = 0;  // the listed size
  DigestKind Kind = DigestKind::Md5;
  std::string Expected;    // the digest the local copy must have
  bool LinkFree = false;   // no symbolic link along the path: the cache may answer
  uint32_t BlockSize = 0;  // of the root, for BlockRoot
};

class LocalComparison {
 public:
  /// threads: how many files are read at once. previous answers for files
  /// unchanged since it was written (nullptr: none); refreshed, when given,
  /// receives an entry for every file whose digest is now known, and for a
  /// file just read only when its last change was stamped before reference:
  /// the check's start as the folder's file system stamps it (nothing: no
  /// such entry).
  LocalComparison(unsigned threads, const DigestCache* previous, DigestCache* refreshed,
                  std::optional<FileIdentity> reference);
  ~LocalComparison();

  /// Queues an entry; pending is what joins the pending list when its local
  /// copy is missing or differs. A full batch is compared at once.
  void Add(TPendingFile pending, LocalCheck check, std::vector<TPendingFile>& out);
  /// Compares what is queued and appends the pending entries to out in
  /// queue order, up to the first entry whose comparison raised; that error
  /// is raised then.
  void Finish(std::vector<TPendingFile>& out);

 private:
  struct Result;
  /// buffer: the calling thread's, for reading a block root's file.
  Result Compare(const TPendingFile& pending, const LocalCheck& check,
                 std::span<uint8_t> buffer) const;
  /// Compare for a block root: a small file read at once, a large one left
  /// in r.Stretched.
  void CompareRoot(const std::string& path, const LocalCheck& check, std::span<uint8_t> buffer,
                   Result& r) const;
  /// Whether the file read as got is current, and what the cache may keep of it.
  void Judge(const std::string& path, const LocalCheck& check, const FileDigest& got,
             Result& r) const;

  unsigned threads_;
  const DigestCache* previous_;
  DigestCache* refreshed_;
  std::optional<FileIdentity> reference_;
  std::vector<TPendingFile> pending_;
  std::vector<LocalCheck> checks_;
};

}  // namespace qv
