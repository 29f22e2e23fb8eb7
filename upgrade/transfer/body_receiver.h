// A body as it arrives: written to its file, hashed on the hashing thread,
// its progress told as it moves.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/transfer/transfer_context.h"

namespace qv {

/// What was learnt of a body taken in.
struct ReceivedBody {
  std::string Digest;  // of the body, lowercase hexadecimal
  std::string Head;    // its first bytes, to tell programs from data
};

/// The digest a body must have and how it is taken; "" when nothing can be
/// checked. A signed release is checked against its signed hash or block
/// root alone; a listed MD5 that is no digest checks nothing.
std::string ExpectedDigest(const TPendingFile& pending, ChunkHasher::Rule& rule);

/// Receives count body bytes from the source into target, after done bytes
/// of total, into the digest begun on the hashing thread.
void ReceiveBody(TransferContext& ctx, IOutputFile& target, int64_t done, int64_t count,
                 int64_t total, ReceivedBody& received);

/// Feeds the first size bytes of a part file to the digest, as if they had
/// just arrived; false when they cannot all be read.
bool HashPrefix(TransferContext& ctx, const std::string& part, int64_t size,
                ReceivedBody& received);

}  // namespace qv
