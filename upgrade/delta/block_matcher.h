// Finds which blocks of a new file a local copy already holds, at any offset,
// by rolling the index's weak sum over the copy through a fixed window, and
// plans the new file: each block from the copy or from the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/wire.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/byte_source.h"

namespace qv {

struct DeltaPlan {
  static constexpr int64_t kMissing = -1;
  uint32_t blockSize = 0;
  uint64_t fileSize = 0;
  /// Per block of the new file: where the copy holds it, or kMissing.
  std::vector<int64_t> sourceOffsets;
  /// The missing blocks as ranges of the new file, adjacent ones merged, in order.
  std::vector<wire::ByteRange> missing;
  uint64_t reusedBytes = 0;
  uint64_t missingBytes = 0;
};

struct MatchStats {
  uint64_t strongBytes = 0;      // bytes of the copy that were strongly hashed
  uint64_t falseAlarmBytes = 0;  // of those, for a weak equality that found no new block
  bool probedOnly = false;       // a large copy whose probes found nothing, not scanned
  uint64_t candidateVisits = 0;  // index entries looked at after a strong match
};

/// Scans source once, in order, through a buffer of the block size plus
/// 2 MiB. Every window is looked at but those a newly found block covers at
/// its own place, or at the shift of the block found before it (an unchanged
/// or shifted stretch); a window that holds only blocks found already costs
/// a rolling step and no jump, so a copy that repeats itself at another
/// alignment still gives the blocks it holds. A copy over 64 MiB is first
/// probed at 64 places two blocks long and scanned only when a probe finds a
/// block: one that shares next to nothing costs little more than a plain
/// download. A weak equality that finds no new block costs a block's
/// hashing; an index crafted to cause them stops the search for new places
/// once they have cost as much as the copy's size, so a scan takes at most
/// about twice what an honest one does. Nothing on a read failure, for an
/// index whose blocks do not fit its sizes, or once stop is set (looked at
/// before each block and each stretch rolled: a few MiB).
/// checkedWhenCopied: every block the plan takes from the copy is checked by
/// its whole hash as it is copied (a signed list), so the block right after
/// one found is taken on its weak sum alone; a weak sum that lies then costs
/// that block once more, never a wrong byte.
std::optional<DeltaPlan> MatchBlocks(const BlockIndex& index, IRandomSource& source,
                                     MatchStats* stats = nullptr,
                                     const std::atomic<bool>* stop = nullptr,
                                     bool checkedWhenCopied = false);

/// The same over threads stretches of the copy scanned at once, each a block
/// longer than its share so that no window is lost; a block several find
/// keeps the earliest stretch's place. The scan is most of what a delta costs
/// beyond the whole-file digest, and the digest's thread is idle meanwhile.
std::optional<DeltaPlan> MatchBlocksOnThreads(const BlockIndex& index, IRandomSource& source,
                                              unsigned threads, MatchStats* stats = nullptr,
                                              const std::atomic<bool>* stop = nullptr,
                                              bool checkedWhenCopied = false);

/// A plan that takes every byte from the server.
DeltaPlan PlanWithoutSource(const BlockIndex& index);

}  // namespace qv
