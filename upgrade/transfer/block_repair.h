// The blocks of a signed file that failed their hashes, asked for once more
// by ranges and written over in place: one bad block costs one block, not the
// file. A block that fails again fails the file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/digest/verified_blocks.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/transfer/transfer_context.h"

namespace qv {

/// Asks for the failed blocks of list (ascending) and writes each one that
/// now matches its hash into file. True when every one matched; otherwise
/// false, with the context's failure ("校验失败!" for a block that failed
/// again, the source's reason for a request that was refused). The reply is
/// always read to its end, so the next request finds the stream in step.
bool RepairBlocks(TransferContext& ctx, const TPendingFile& pending, const BlockHashList& list,
                  const std::vector<uint64_t>& failed, IOutputFile& file);

/// A hashed index whose hashes give the signed root.
struct SignedIndex {
  BlockIndex Index;      // weak sums and short hashes, to find blocks in local copies
  BlockHashList Hashes;  // every block's whole hash, to check it by
};

/// The hashed index of a pending file of a format-2 release, when the source
/// gives one whose hashes give the signed root; nothing otherwise (then the
/// body is judged by the root taken as it arrives).
std::optional<SignedIndex> FetchSignedIndex(TransferContext& ctx, const TPendingFile& pending);

}  // namespace qv
