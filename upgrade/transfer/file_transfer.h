// One run's transfer: each pending file fetched from the release source, the
// way the source allows (whole, by ranges from where a cut download stopped,
// or as a block delta against its local copy), checked, and put in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/source/release_source.h"
#include "upgrade/transfer/body_receiver.h"
#include "upgrade/transfer/file_placement.h"
#include "upgrade/transfer/transfer_context.h"

namespace qv {

/// What the source can do beyond sending whole files.
struct SourceAbilities {
  bool Ranges = false;
  bool Blocks = false;  // block indexes; used only with ranges
  /// Hashed block indexes of a signed release's files; used only with ranges.
  bool BlockHashes = false;
};

class FileTransfer {
 public:
  /// Its hashing thread lasts as long as the object: one run. received and
  /// reused grow as bytes move; hooks must outlive the object.
  FileTransfer(IReleaseSource& source, IFileSystem& fs, const std::string& folder,
               const TransferHooks& hooks, SourceAbilities abilities, uint64_t& received,
               uint64_t& reused);

  /// Fetches and puts in place one file; false, with Failure, when it failed.
  /// A broken reply raises, and leaves the target as it was.
  bool Download(const TPendingFile& pending);
  /// How the last file failed.
  const TransferFailure& Failure() const { return ctx_.Failure; }
  /// Makes the renames so far durable; raises when a folder cannot be synced.
  void SyncChangedFolders() { placement_.SyncChangedFolders(); }

  /// Reads the announced size and, when it is expectedSize, the body into
  /// target. False, with nothing of the body read, for any other size.
  bool ReceiveFile(IOutputFile& target, int64_t expectedSize, ChunkHasher::Rule kind,
                   ReceivedBody& received);

 private:
  void FetchByRanges(const TPendingFile& pending, const std::string& swap, bool newFolders);
  void FetchWhole(const TPendingFile& pending, const std::string& temp, const std::string& swap,
                  bool newFolders);
  void ReceiveAndReplace(const TPendingFile& pending, const std::string& temp,
                         const std::string& swap, bool newFolders);

  ChunkHasher hasher_;
  SourceAbilities abilities_;
  TransferContext ctx_;
  FilePlacement placement_;
};

}  // namespace qv
