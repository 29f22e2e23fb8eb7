#include "upgrade/transfer/file_transfer.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/text_lines.h"
#include "upgrade/transfer/block_repair.h"
#include "upgrade/transfer/delta_fetch.h"
#include "upgrade/transfer/range_fetch.h"

namespace qv {

namespace {

// Settles the hashing thread when it goes, however the scope is left.
struct HasherSettled {
  explicit HasherSettled(ChunkHasher& h) : hasher(h) {}
  ChunkHasher& hasher;
  HasherSettled(const HasherSettled&) = delete;
  HasherSettled& operator=(const HasherSettled&) = delete;
  ~HasherSettled() { hasher.Settle(); }
};

}  // namespace

FileTransfer::FileTransfer(IReleaseSource& source, IFileSystem& fs, const std::string& folder,
                           const TransferHooks& hooks, SourceAbilities abilities,
                           uint64_t& received, uint64_t& reused)
    : abilities_(abilities),
      ctx_{source, fs, folder, hasher_, hooks, received, reused, {}},
      placement_(ctx_) {}

bool FileTransfer::Download(const TPendingFile& pending) {
  IFileSystem& fs = ctx_.Fs;
  ctx_.Failure = {};
  const std::string& target = pending.Path;
  const std::string temp = target + kTempSuffix;
  const std::string swap = target + kSwapSuffix;
  const bool cleared = placement_.ClearLeftovers(target, temp, swap);
  const std::string folder = FolderOf(target);
  const bool newFolders = !fs.DirectoryExists(folder);
  if (newFolders) fs.ForceDirectories(folder);
  if (ctx_.Hooks.FileStarted) ctx_.Hooks.FileStarted();
  if (!cleared) {
    ctx_.FailFile(target, FailureKind::LocalWrite);
    return false;
  }
  if (abilities_.Ranges)
    FetchByRanges(pending, swap, newFolders);
  else
    FetchWhole(pending, temp, swap, newFolders);
  if (fs.KindOf(temp) != EntryKind::None && !IsOneFile(temp, target)) fs.DeleteFile(temp);
  return !ctx_.Failed();
}

void FileTransfer::FetchWhole(const TPendingFile& pending, const std::string& temp,
                              const std::string& swap, bool newFolders) {
  const TQVFileObject& entry = *pending.Object;
  // Its size does not fit the get-file reply: nothing is asked for.
  if (entry.FileSize > wire::kMaxPlainSize) {
    ctx_.Fail(FailureKind::Refused,
              "文件" + AsUtf8(pending.Path) + "超过2 GiB,服务器不支持范围请求!");
    return;
  }
  const SourceAnswer answer = ctx_.Source.RequestFile(entry.FileName);
  if (!answer.Coming()) {
    ctx_.FailRequest(answer, pending.Path);
    return;
  }
  ReceiveAndReplace(pending, temp, swap, newFolders);
}

void FileTransfer::FetchByRanges(const TPendingFile& pending, const std::string& swap,
                                 bool newFolders) {
  // A folder, or a link to one, is never replaced by a file.
  if (ctx_.Fs.DirectoryExists(pending.Path)) {
    ctx_.FailFile(pending.Path, FailureKind::LocalWrite);
    return;
  }
  const std::string part = pending.Path + kPartSuffix;
  RangeFetch ranges(ctx_, placement_);
  // A signed file's blocks are each checked by their hash when the source
  // gives a list of them that the signature vouches for.
  std::optional<SignedIndex> signedIndex;
  // A reply that breaks off leaves chunks the hashing thread checks against
  // the list: it is done with them before the list goes.
  const HasherSettled settled{ctx_.Hasher};
  if (abilities_.BlockHashes) signedIndex = FetchSignedIndex(ctx_, pending);
  const BlockHashList* list = signedIndex ? &signedIndex->Hashes : nullptr;
  // With a list, a part is re-hashed and goes on where it ends: cheaper than
  // building the file anew from its blocks, and just as sure.
  const bool signedPart = signedIndex && ctx_.Fs.KindOf(part) == EntryKind::File;
  if ((abilities_.Blocks || signedIndex) && !signedPart) {
    const DeltaFetch::Outcome delta =
        DeltaFetch(ctx_, placement_)
            .Fetch(pending, swap, newFolders, signedIndex ? &*signedIndex : nullptr);
    if (delta == DeltaFetch::Outcome::Done || delta == DeltaFetch::Outcome::Stopped) return;
    // A built file that failed its digest: the copies misled, so nothing of
    // them is used again and the file comes whole, once.
    if (delta == DeltaFetch::Outcome::Mismatch) {
      ranges.FetchRest(pending, part, false, swap, newFolders, list);
      return;
    }
  }
  ChunkHasher::Rule kind;
  // Without a digest to check the whole against, nothing is resumed; a
  // resumed file that fails its digest is fetched whole once, never in a loop.
  const bool resume = list != nullptr || !ExpectedDigest(pending, kind).empty();
  if (ranges.FetchRest(pending, part, resume, swap, newFolders, list) ==
      RangeFetch::Outcome::Mismatch)
    ranges.FetchRest(pending, part, false, swap, newFolders, list);
}

void FileTransfer::ReceiveAndReplace(const TPendingFile& pending, const std::string& temp,
                                     const std::string& swap, bool newFolders) {
  IFileSystem& fs = ctx_.Fs;
  const std::string& target = pending.Path;
  // A folder, or a link to one, is never replaced by a file.
  if (fs.DirectoryExists(target)) {
    ctx_.FailFile(target, FailureKind::LocalWrite);
    return;
  }
  std::unique_ptr<IOutputFile> file;
  try {
    file = fs.CreateFile(temp, ctx_.Folder);
  } catch (const EFCreateError&) {
    // Nothing more is read or sent: the reply's body stays unread.
    ctx_.FailFile(target, FailureKind::LocalWrite);
    return;
  }
  try {
    ReceivedBody received;
    ChunkHasher::Rule kind;
    const std::string expected = ExpectedDigest(pending, kind);
    if (!ReceiveFile(*file, pending.Object->FileSize, kind, received) ||
        (!expected.empty() && !SameTextAscii(received.Digest, expected))) {
      file.reset();
      ctx_.FailFile(target, FailureKind::Rejected);
      return;
    }
    placement_.Install(pending, *file, temp, swap, newFolders, received.Head);
  } catch (...) {
    // The old copy is untouched; only the partial new one goes.
    file.reset();
    fs.DeleteFile(temp);
    throw;
  }
}

bool FileTransfer::ReceiveFile(IOutputFile& target, int64_t expectedSize, ChunkHasher::Rule kind,
                               ReceivedBody& received) {
  const int64_t size = ctx_.Source.ReadAnnouncedSize();
  if (size < 0 || size != expectedSize) return false;
  target.SetSize(size);
  ctx_.Hasher.Begin(kind);
  received.Head.clear();
  ReceiveBody(ctx_, target, 0, size, size, received);
  received.Digest = ctx_.Hasher.End();
  return true;
}

}  // namespace qv
