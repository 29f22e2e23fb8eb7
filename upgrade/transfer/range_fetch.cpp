#include "upgrade/transfer/range_fetch.h"

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/text_encoding.h"
#include "platform/text_lines.h"
#include "upgrade/transfer/block_repair.h"
#include "upgrade/transfer/body_receiver.h"

namespace qv {
namespace {

// The size of a part file, or -1 when it cannot be taken.
int64_t PartSize(const std::string& part) {
  InputFile file;
  return file.Open(part) ? file.Size() : -1;
}

// The bytes of the part's first have that a repair sent again: those came
// over the wire, not from the part.
uint64_t RepairedWithin(const BlockHashList& list, const std::vector<uint64_t>& repaired,
                        uint64_t have) {
  uint64_t bytes = 0;
  for (const uint64_t block : repaired) {
    const uint64_t start = list.BlockOffset(block);
    if (start >= have) break;
    bytes += std::min<uint64_t>(have, start + list.BlockLength(block)) - start;
  }
  return bytes;
}

}  // namespace

RangeFetch::Outcome RangeFetch::FetchRest(const TPendingFile& pending, const std::string& part,
                                          bool resume, const std::string& swap, bool newFolders,
                                          const BlockHashList* list) {
  IFileSystem& fs = ctx_.Fs;
  const std::string& target = pending.Path;
  const int64_t size = pending.Object->FileSize;
  if (IsOneFile(part, target)) {
    ctx_.FailFile(target, FailureKind::LocalWrite);
    return Outcome::Done;
  }
  const EntryKind partKind = fs.KindOf(part);
  if (partKind == EntryKind::Folder && !fs.RemoveFolder(part)) {
    ctx_.Fail(FailureKind::LocalWrite, "文件" + AsUtf8(part) + "已被一个非空文件夹占用,无法下载!");
    return Outcome::Done;
  }
  int64_t have = partKind == EntryKind::File && resume ? PartSize(part) : -1;
  std::unique_ptr<IOutputFile> file;
  if (have >= 0 && have <= size) file = OpenPartToAppend(part);
  // Anything else at the part path, or a part longer than the file, goes.
  if (!file) {
    if (fs.KindOf(part) != EntryKind::None) fs.DeleteFile(part);
    have = 0;
    try {
      file = fs.CreateFile(part, ctx_.Folder);
    } catch (const EFCreateError&) {
      ctx_.FailFile(target, FailureKind::LocalWrite);
      return Outcome::Done;
    }
  }
  ChunkHasher::Rule kind;
  const std::string expected = ExpectedDigest(pending, kind);
  if (list) kind = ChunkHasher::Rule(*list, 0);
  ReceivedBody received;
  try {
    ctx_.Hasher.Begin(kind);
    if (have > 0 && !HashPrefix(ctx_, part, have, received)) {
      ctx_.Hasher.End();
      file.reset();
      fs.DeleteFile(part);
      return Outcome::Mismatch;
    }
    const std::vector<wire::ByteRange> rest{
        {static_cast<uint64_t>(have), static_cast<uint64_t>(size - have)}};
    const SourceAnswer answer =
        ctx_.Source.RequestRanges(rest, pending.Object->FileName, static_cast<uint64_t>(size));
    if (!answer.Coming()) {
      ctx_.Hasher.End();
      ctx_.FailRequest(answer, target);
      return Outcome::Done;
    }
    ReceiveBody(ctx_, *file, have, size - have, size, received);
    received.Digest = ctx_.Hasher.End();
    // What the part supplied counts once the whole file is known good.
    uint64_t fromPart = static_cast<uint64_t>(have);
    if (list) {
      // Blocks of the part and of the reply alike: each bad one once more.
      const std::vector<uint64_t> failed = ctx_.Hasher.FailedBlocks();
      if (!failed.empty() && !RepairBlocks(ctx_, pending, *list, failed, *file)) {
        file.reset();
        fs.DeleteFile(part);
        return Outcome::Done;
      }
      fromPart -= RepairedWithin(*list, failed, fromPart);
    } else if (!expected.empty() && !SameTextAscii(received.Digest, expected)) {
      file.reset();
      fs.DeleteFile(part);
      if (have > 0) return Outcome::Mismatch;
      ctx_.FailFile(target, FailureKind::Rejected);
      return Outcome::Done;
    }
    placement_.Install(pending, *file, part, swap, newFolders, received.Head);
    if (!ctx_.Failed()) ctx_.Reused += fromPart;
  } catch (const ESocketError&) {
    // What arrived is kept for the next run; the digest will judge it then.
    file.reset();
    throw;
  } catch (...) {
    // A write that failed leaves bytes nobody can vouch for.
    file.reset();
    fs.DeleteFile(part);
    throw;
  }
  return Outcome::Done;
}

std::unique_ptr<IOutputFile> RangeFetch::OpenPartToAppend(const std::string& part) {
  try {
    return ctx_.Fs.OpenToAppend(part, ctx_.Folder);
  } catch (const EFCreateError&) {
    return nullptr;  // not a part of ours to go on with: a fresh one is started
  }
}

}  // namespace qv
