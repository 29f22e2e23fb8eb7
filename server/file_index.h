// The block index replies of a listed file, built at publish so that
// commands 5 and 6 cost a lookup, and kept by the next release while the
// file's stamp stays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/release_walk.h"
#include "upgrade/crypto/hashes.h"

namespace qv::server {

/// What one read of an indexed file gave.
struct FileIndex {
  uint32_t blockSize = 0;
  /// wire::BlockIndexReplyBytes of the index, for command 5; "" when only
  /// the root was wanted.
  std::string reply;
  /// The same of the hashed index, for command 6; "" unless hashed.
  std::string hashedReply;
  /// The root of every block's SHA-256 (digest/block_root.h), when hashed.
  std::optional<Hash256> root;
};

/// Shared by the releases and the connections that send its replies.
using IndexReply = std::shared_ptr<const FileIndex>;

/// How a file is indexed: a signed release of format 2 has it hashed at the
/// block size it signs, so that one read gives both indexes and the root.
struct IndexPlan {
  uint32_t blockSize = 0;
  bool hashed = false;
  bool replies = true;  // false: only the root is kept
};

/// The hashed index itself (SerializeBlockIndex), as a static tree serves
/// it: the block of hashedReply; empty when there is none.
std::string_view HashedIndexBytes(const FileIndex& index);

/// Only files of at least wire::kMinIndexedSize have an index.
bool IsIndexed(int64_t size);

/// Reads file once and indexes it as planned; returns "" then, otherwise why
/// not. A file that changed while it was read fails, so an index always
/// matches its stamp.
std::string IndexFile(const FoundFile& file, const IndexPlan& plan, IndexReply& out);

}  // namespace qv::server
