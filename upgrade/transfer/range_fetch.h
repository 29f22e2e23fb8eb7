// Downloads by ranges: a body goes to target + kPartSuffix as it arrives, so
// a cut connection leaves what came, and the next run asks only for the rest.
// The whole file is checked against its digest before it takes its place,
// or, with a list of block hashes that gives the signed root, block by block:
// a part is then trusted block by block, and a bad block is asked for again.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "upgrade/digest/verified_blocks.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/transfer/file_placement.h"
#include "upgrade/transfer/transfer_context.h"

namespace qv {

class RangeFetch {
 public:
  RangeFetch(TransferContext& ctx, FilePlacement& placement) : ctx_(ctx), placement_(placement) {}

  enum class Outcome { Done, Mismatch };
  /// One ranges request for what the part file lacks (all of it unless
  /// resume), appended to it, and the whole put in place. Mismatch: a
  /// resumed file failed its digest and the part is gone; anything else ends
  /// as Done, in the context's failure. With list, every block is checked by
  /// its hash and the failed ones are asked for once more.
  Outcome FetchRest(const TPendingFile& pending, const std::string& part, bool resume,
                    const std::string& swap, bool newFolders, const BlockHashList* list = nullptr);

 private:
  /// The part file opened to go on with, or null when it is not one of ours.
  std::unique_ptr<IOutputFile> OpenPartToAppend(const std::string& part);

  TransferContext& ctx_;
  FilePlacement& placement_;
};

}  // namespace qv
