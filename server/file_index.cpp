/*
 * Reads a found file once and turns the block index into finished reply bytes, plus a root when
 * the plan asks for hashes. The stamp and size are compared after the read and before any reply is
 * built, and out is assigned last, so a failure leaves it untouched.
 */
#include "server/file_index.h"

#include "common/wire.h"
#include "platform/input_file.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/digest/block_root.h"

namespace qv::server {

bool IsIndexed(int64_t size) { return size >= wire::kMinIndexedSize; }

std::string_view HashedIndexBytes(const FileIndex& index) {
  // A status byte and a 4-byte length come before the block.
  constexpr size_t kHead = 5;
  // A view into index, so the result lasts only as long as index does.
  const std::string_view reply(index.hashedReply);
  return reply.size() > kHead ? reply.substr(kHead) : std::string_view();
}

std::string IndexFile(const FoundFile& file, const IndexPlan& plan, IndexReply& out) {
  InputFile input;
  if (!input.Open(file.path)) return "cannot be read";
  FileByteSource source(input);
  BlockIndex index;
  if (!BuildBlockIndex(source, plan.blockSize, index, plan.hashed)) return "cannot be read";
  if (!StillStamped(file.path, file.stamp) ||
      index.fileSize != static_cast<uint64_t>(file.stamp.size))
    return kChangedWhileRead;
  auto built = std::make_shared<FileIndex>();
  built->blockSize = plan.blockSize;
  if (plan.hashed) {
    // Needs the hashes, so it comes before they are dropped below.
    built->root = RootOfBlockHashes(index.blockSize, index.fileSize, index.hashes);
    if (plan.replies) built->hashedReply = wire::BlockIndexReplyBytes(SerializeBlockIndex(index));
    // The plain index is the hashed one with each hash cut to its strong.
    index.hashed = false;
    // Swapping frees the memory, where clear() would keep the capacity.
    std::vector<Hash256>().swap(index.hashes);
  }
  if (plan.replies) built->reply = wire::BlockIndexReplyBytes(SerializeBlockIndex(index));
  out = std::move(built);
  return {};
}

}  // namespace qv::server
