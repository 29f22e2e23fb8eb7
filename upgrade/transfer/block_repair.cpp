#include "upgrade/transfer/block_repair.h"

#include <algorithm>
#include <memory>

#include "common/wire.h"

namespace qv {
namespace {

// Runs of adjacent blocks as byte ranges, in order.
std::vector<wire::ByteRange> RangesOf(const BlockHashList& list,
                                      const std::vector<uint64_t>& blocks) {
  std::vector<wire::ByteRange> ranges;
  for (const uint64_t b : blocks) {
    const uint64_t offset = list.BlockOffset(b);
    const uint64_t length = list.BlockLength(b);
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset)
      ranges.back().length += length;
    else
      ranges.push_back({offset, length});
  }
  return ranges;
}

// Reads the blocks of one answered batch; false when one failed again.
bool ReadBlocks(TransferContext& ctx, const BlockHashList& list,
                const std::vector<uint64_t>& blocks, IOutputFile& file) {
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[list.BlockSize]);
  bool all = true;
  for (const uint64_t b : blocks) {
    const uint32_t length = list.BlockLength(b);
    ctx.Source.ReadBody(buffer.get(), length);
    ctx.Received += length;
    if (Sha256Of(buffer.get(), length) != list.Hashes[b]) {
      all = false;
      continue;  // the rest of the reply is still read, to stay in step
    }
    if (all) file.WriteAt(static_cast<int64_t>(list.BlockOffset(b)), buffer.get(), length);
  }
  return all;
}

}  // namespace

bool RepairBlocks(TransferContext& ctx, const TPendingFile& pending, const BlockHashList& list,
                  const std::vector<uint64_t>& failed, IOutputFile& file) {
  // Bytes beyond the list's last block: nothing to ask for, nothing to mend.
  if (!failed.empty() && failed.back() >= list.Hashes.size()) {
    ctx.FailFile(pending.Path, FailureKind::Rejected);
    return false;
  }
  // Each request lists at most wire::kMaxRanges runs of blocks.
  size_t next = 0;
  while (next < failed.size()) {
    std::vector<uint64_t> batch;
    size_t runs = 0;
    for (; next < failed.size(); ++next) {
      const bool joins = !batch.empty() && batch.back() + 1 == failed[next];
      if (!joins && runs == wire::kMaxRanges) break;
      runs += joins ? 0 : 1;
      batch.push_back(failed[next]);
    }
    const SourceAnswer answer =
        ctx.Source.RequestRanges(RangesOf(list, batch), pending.Object->FileName, list.FileSize);
    if (!answer.Coming()) {
      ctx.FailRequest(answer, pending.Path);
      return false;
    }
    if (!ReadBlocks(ctx, list, batch, file)) {
      ctx.FailFile(pending.Path, FailureKind::Rejected);
      return false;
    }
  }
  return true;
}

std::optional<SignedIndex> FetchSignedIndex(TransferContext& ctx, const TPendingFile& pending) {
  const int64_t size = pending.Object->FileSize;
  // A listed size other than the signed one: no body of it can pass anyway.
  if (!pending.SignedRoot || size < wire::kMinIndexedSize ||
      pending.SignedRoot->Size != static_cast<uint64_t>(size))
    return std::nullopt;
  std::optional<BlockIndex> index = ctx.Source.FetchBlockIndex(
      pending.Object->FileName, static_cast<uint64_t>(size), ctx.Received, /*hashed=*/true);
  if (!index) return std::nullopt;
  SignedIndex out{std::move(*index), {}};
  out.Hashes = {out.Index.blockSize, out.Index.fileSize, std::move(out.Index.hashes)};
  out.Index.hashes.clear();
  // A list that does not give the root is no list: the body is judged whole.
  if (!GivesSignedRoot(out.Hashes, *pending.SignedRoot)) return std::nullopt;
  return out;
}

}  // namespace qv
