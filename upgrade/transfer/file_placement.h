// Putting a verified file in place so that its target always holds its old
// or its new content, and making the renames of a run durable.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/transfer/transfer_context.h"

namespace qv {

/// Where a download by ranges keeps what has arrived, so that a cut
/// connection costs only the rest: path + kPartSuffix.
inline constexpr const char* kPartSuffix = ".@_part";
/// Where an old copy waits while its new one cannot take its place.
inline constexpr const char* kSwapSuffix = ".@_swp";

/// Whether two paths reach one file, as a cut long name and its temporary
/// path can under Wine.
bool IsOneFile(const std::string& a, const std::string& b);

/// Sets the attributes of path to hidden and system (6); failures are ignored.
void HideFile(IFileSystem& fs, const std::string& path);

class FilePlacement {
 public:
  explicit FilePlacement(TransferContext& ctx) : ctx_(ctx) {}

  /// Removes what a file's earlier run left at its temporary and swap paths;
  /// false when something stays there that must not be written over.
  bool ClearLeftovers(const std::string& target, const std::string& temp, const std::string& swap);
  /// Sets the mode, syncs and puts a verified file, now at from, in place;
  /// FileFinished. A file that cannot take its place fails the file.
  void Install(const TPendingFile& pending, IOutputFile& file, const std::string& from,
               const std::string& swap, bool newFolders, const std::string& head);
  /// Remembers the folders whose entries a file's rename changed.
  void NoteChanged(const std::string& target, bool newFolders);
  /// Makes the renames so far durable; raises when a folder cannot be synced.
  void SyncChangedFolders();

 private:
  bool PutInPlace(const std::string& temp, const std::string& target, const std::string& swap);
  uint32_t NewFileMode(const std::string& target, const std::string& head);

  TransferContext& ctx_;
  std::set<std::string> changedFolders_;
};

}  // namespace qv
