/*
 * Rebuilds a file from front to back by a plan: blocks found in an old copy are read from source,
 * the others from the missing stream. Both kinds of run go through the pass lambda, which feeds
 * the output and the hasher chunk by chunk. A run that cannot be completed ends the assembly with
 * a status and no digest.
 */
#include "upgrade/delta/block_assembly.h"

#include <algorithm>

#include "upgrade/digest/chunk_hasher.h"

namespace qv {

AssemblyResult AssembleFile(const DeltaPlan& plan, IRandomSource& source, IByteStream& missing,
                            IOutputFile& out, DigestKind kind, uint32_t blockSize) {
  ChunkHasher hasher;
  const ChunkHasher::Kind hash = kind == DigestKind::Md5          ? ChunkHasher::Kind::Md5
                                 : kind == DigestKind::Blake2b256 ? ChunkHasher::Kind::Blake2b256
                                                                  : ChunkHasher::Kind::BlockRoot;
  return AssembleFile(plan, source, missing, out, hasher, {hash, blockSize});
}

AssemblyResult AssembleFile(const DeltaPlan& plan, IRandomSource& source, IByteStream& missing,
                            IOutputFile& out, ChunkHasher& hasher, ChunkHasher::Rule kind,
                            const AssemblyProgress& progress, const std::atomic<bool>* stop) {
  AssemblyResult result;
  bool stopped = false;
  hasher.Begin(kind);
  out.SetSize(static_cast<int64_t>(plan.fileSize));
  uint64_t written = 0;
  // Each buffer goes to the file and to the hashing thread, which reads it
  // while this one fills the next: the copy is read once and hashed once.
  auto pass = [&](size_t length, auto&& fill) -> bool {
    while (length > 0) {
      // Checked before a buffer is taken, so stopping leaves none uncommitted. stopped tells the
      // callers of pass this false from that of a failed read.
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        stopped = true;
        return false;
      }
      uint8_t* buffer = hasher.NextBuffer();
      const size_t n = std::min(length, ChunkHasher::kChunkSize);
      size_t filled = 0;
      // A read may give fewer bytes than asked. One that gives none is a failure even at a plain
      // end of data, since the plan still expects bytes here.
      while (filled < n) {
        const int64_t got = fill(buffer + filled, n - filled);
        if (got <= 0) {
          hasher.Commit(0);
          return false;
        }
        filled += static_cast<size_t>(got);
      }
      if (result.head.empty())
        result.head.assign(reinterpret_cast<char*>(buffer), std::min<size_t>(n, 4));
      hasher.Commit(n);
      out.Write(buffer, n);
      length -= n;
      written += n;
      if (progress) progress(written);
    }
    return true;
  };
  const size_t blocks = plan.sourceOffsets.size();
  for (size_t i = 0; i < blocks;) {
    const uint64_t start = static_cast<uint64_t>(i) * plan.blockSize;
    if (plan.sourceOffsets[i] != DeltaPlan::kMissing) {
      // Consecutive blocks found one after the other in the copy are read as one run.
      uint64_t from = static_cast<uint64_t>(plan.sourceOffsets[i]);
      size_t j = i + 1;
      // With 4096-byte blocks and offsets 8192, 12288 and 20480, the run from block 0 stops at j =
      // 2, because 16384 was expected there.
      while (j < blocks && plan.sourceOffsets[j] ==
                               static_cast<int64_t>(from + (j - i) * uint64_t{plan.blockSize}))
        ++j;
      // The last block may be short: for 10000 bytes in 4096-byte blocks, a run of block 2 alone
      // is 10000 - 8192 = 1808 bytes.
      const uint64_t length =
          std::min<uint64_t>(plan.fileSize, uint64_t{j} * plan.blockSize) - start;
      const bool ok = pass(static_cast<size_t>(length), [&](uint8_t* to, size_t n) {
        const int64_t got = source.ReadAt(to, n, from);
        // Moving from by the bytes really read lets a short read resume where it left off.
        if (got > 0) from += static_cast<uint64_t>(got);
        return got;
      });
      if (!ok) {
        hasher.End();
        result.status = stopped ? AssemblyResult::kStopped : AssemblyResult::kSourceFailed;
        return result;
      }
      result.reusedBytes += length;
      i = j;
    } else {
      size_t j = i + 1;
      while (j < blocks && plan.sourceOffsets[j] == DeltaPlan::kMissing) ++j;
      const uint64_t length =
          std::min<uint64_t>(plan.fileSize, uint64_t{j} * plan.blockSize) - start;
      // The stream has no offsets, so it must hold the missing blocks back to back in file order.
      const bool ok = pass(static_cast<size_t>(length), [&](uint8_t* to, size_t n) {
        const int64_t got = missing.Read(to, n);
        // Counted per read, so a run that fails midway still shows here, while reusedBytes grows
        // only by completed runs.
        if (got > 0) result.receivedBytes += static_cast<uint64_t>(got);
        return got;
      });
      if (!ok) {
        hasher.End();
        result.status = stopped ? AssemblyResult::kStopped : AssemblyResult::kStreamFailed;
        return result;
      }
      i = j;
    }
  }
  result.digest = hasher.End();
  return result;
}

}  // namespace qv
