// The check of a folder against a manifest's entries: which listed files are
// missing or differ locally, read on every core, with the digests of
// unchanged files kept for the next check when the folder asks for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text_lines.h"
#include "upgrade/release/file_hash.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/release/signed_blocks.h"

namespace qv {

struct FolderCheckOptions {
  /// Whether the digests of unchanged files are kept beside the program.
  bool DigestCache = false;
  /// Files read at once; 0 gives one per core.
  unsigned Threads = 0;
  /// Whether entries are read as a folder that uses extensions reads them.
  bool Extensions = false;
};

class FolderCheck {
 public:
  /// folder: the program folder, ending with "/".
  FolderCheck(IFileSystem& fs, const std::string& folder, FolderCheckOptions options);

  /// Compares the entry lines lines still holds with the local files and
  /// appends, in manifest order, those whose copy is missing or differs. A
  /// signed release gives each entry line's signed hash (format 1) or its
  /// signed size and block root (format 2), which alone then says whether a
  /// file is current. A malformed line, or a file that cannot be read,
  /// raises once the entries before it are compared.
  void Compare(LineReader& lines, const std::vector<FileHash>* signedHashes,
               const std::vector<SignedBlocks>* signedBlocks, std::vector<TPendingFile>& pending);

 private:
  IFileSystem& fs_;
  const std::string& folder_;
  FolderCheckOptions options_;
};

}  // namespace qv
