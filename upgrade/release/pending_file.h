// One listed file the check found pending, as the transfer takes it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/qv_file_object.h"
#include "upgrade/release/file_hash.h"
#include "upgrade/release/signed_blocks.h"

namespace qv {

/// One file to update: its full local path and its manifest entry.
struct TPendingFile {
  std::string Path;
  std::unique_ptr<TQVFileObject> Object;
  /// For a signed release, the hash the body must have.
  std::optional<FileHash> SignedHash;
  /// For a format-2 release, the size and block root the body must have.
  std::optional<SignedBlocks> SignedRoot = std::nullopt;
};

/// The local path of a manifest name: "\" becomes "/", joined onto folder.
std::string LocalPathOf(const std::string& folder, const std::string& fileName);

}  // namespace qv
