// Block deltas: a pending file with a local copy (its old version, or what a
// cut download left) is built from the blocks that copy holds, found by the
// source's block index, and from the rest, asked for by ranges. The index is
// never trusted: the whole file must match its digest before it takes its
// place, and a file that does not is fetched whole once. With a signed index
// each block is checked by its whole hash as it is written, and only a bad
// block is asked for again.
#pragma once

#include <string>

#include "upgrade/release/pending_file.h"
#include "upgrade/transfer/block_repair.h"
#include "upgrade/transfer/file_placement.h"
#include "upgrade/transfer/transfer_context.h"

namespace qv {

class DeltaFetch {
 public:
  DeltaFetch(TransferContext& ctx, FilePlacement& placement) : ctx_(ctx), placement_(placement) {}

  enum class Outcome { NotUsed, Done, Mismatch, Stopped };
  /// Builds the new file from the blocks its old copy and part file hold
  /// and the rest asked for by ranges, and puts it in place. NotUsed: there
  /// is nothing to build from or no index to use, and nothing was changed;
  /// Mismatch: the result failed its digest and is gone; Stopped: the run
  /// was stopped and nothing was put in place; else Done, in the context's
  /// failure.
  /// signedIndex: the index to use instead of asking for one, and the
  /// hashes every block is checked by.
  Outcome Fetch(const TPendingFile& pending, const std::string& swap, bool newFolders,
                const SignedIndex* signedIndex = nullptr);

 private:
  TransferContext& ctx_;
  FilePlacement& placement_;
};

}  // namespace qv
