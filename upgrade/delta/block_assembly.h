// Writes a new file from a delta plan: the blocks the local copy holds are
// copied from it, the missing ranges are taken in order from one stream (the
// server's reply, which carries them back to back), and the whole-file digest
// is computed on a thread of its own as the bytes go out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/digest/file_digest.h"

namespace qv {

struct AssemblyResult {
  enum Status { kOk, kSourceFailed, kStreamFailed, kStopped } status = kOk;
  /// Lowercase hexadecimal digest of what was written; "" unless kOk.
  std::string digest;
  uint64_t reusedBytes = 0;
  uint64_t receivedBytes = 0;
  /// The file's first bytes (up to 4), to tell a program from data.
  std::string head;
};

/// Told the bytes of the new file written so far, after each piece.
using AssemblyProgress = std::function<void(uint64_t written)>;

/// Sizes out to the plan's file size and fills it in order. The stream must
/// deliver exactly the plan's missing bytes; it is never read beyond them. A
/// short copy or stream ends the assembly with a failure status; write
/// failures raise from out. The caller compares the digest with the one the
/// manifest gives: the plan came from an index that is not trusted.
AssemblyResult AssembleFile(const DeltaPlan& plan, IRandomSource& source, IByteStream& missing,
                            IOutputFile& out, DigestKind kind, uint32_t blockSize = 0);
/// The same on a hashing thread that lasts longer than one file: the
/// updater's own, which hashes its downloads. Ends with kStopped once stop is
/// set, looked at before each piece of 64 KiB.
AssemblyResult AssembleFile(const DeltaPlan& plan, IRandomSource& source, IByteStream& missing,
                            IOutputFile& out, ChunkHasher& hasher, ChunkHasher::Rule kind,
                            const AssemblyProgress& progress = {},
                            const std::atomic<bool>* stop = nullptr);

}  // namespace qv
