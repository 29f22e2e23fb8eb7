// Downloads by ranges: a body goes to target + kPartSuffix as it arrives, so
// a cut connection leaves what came, and the next run asks only for the rest.
// The whole file is checked against its digest before it takes its place; a
// resumed file that fails is fetched whole once, never in a loop.
#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/text_lines.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

// The size of a part file, or -1 when it cannot be taken.
int64_t PartSize(const std::string& part) {
  InputFile file;
  return file.Open(part) ? file.Size() : -1;
}

}  // namespace

void TQuorvaneUpgrade::FetchByRanges(const TPendingFile& pending, const std::string& swap,
                                     bool newFolders) {
  // A folder, or a link to one, is never replaced by a file.
  if (FileSystem->DirectoryExists(pending.Path)) {
    FailFile(pending.Path, FailureKind::LocalWrite);
    return;
  }
  const std::string part = pending.Path + kPartSuffix;
  if (ServerSpeaksBlocks()) {
    const DeltaOutcome delta = FetchDelta(pending, swap, newFolders);
    if (delta == DeltaOutcome::Done || delta == DeltaOutcome::Stopped) return;
    // A built file that failed its digest: the copies misled, so nothing of
    // them is used again and the file comes whole, once.
    if (delta == DeltaOutcome::Mismatch) {
      FetchRest(pending, part, false, swap, newFolders);
      return;
    }
  }
  ChunkHasher::Kind kind;
  // Without a digest to check the whole against, nothing is resumed.
  const bool resume = !ExpectedDigest(pending, kind).empty();
  if (FetchRest(pending, part, resume, swap, newFolders) == RangeOutcome::Mismatch)
    FetchRest(pending, part, false, swap, newFolders);
}

TQuorvaneUpgrade::RangeOutcome TQuorvaneUpgrade::FetchRest(const TPendingFile& pending,
                                                           const std::string& part, bool resume,
                                                           const std::string& swap,
                                                           bool newFolders) {
  IFileSystem& fs = *FileSystem;
  const std::string& target = pending.Path;
  const int64_t size = pending.Object->FileSize;
  const EntryKind partKind = fs.KindOf(part);
  if (partKind == EntryKind::Folder && !fs.RemoveFolder(part)) {
    Status = 2;
    ErrorText = "文件" + part + "已被一个非空文件夹占用,无法下载!";
    Failure = FailureKind::LocalWrite;
    return RangeOutcome::Done;
  }
  int64_t have = partKind == EntryKind::File && resume ? PartSize(part) : -1;
  std::unique_ptr<IOutputFile> file;
  if (have >= 0 && have <= size) file = OpenPartToAppend(part);
  // Anything else at the part path, or a part longer than the file, goes.
  if (!file) {
    if (fs.KindOf(part) != EntryKind::None) fs.DeleteFile(part);
    have = 0;
    try {
      file = fs.CreateFile(part, appPath_);
    } catch (const EFCreateError&) {
      FailFile(target, FailureKind::LocalWrite);
      return RangeOutcome::Done;
    }
  }
  ChunkHasher::Kind kind;
  const std::string expected = ExpectedDigest(pending, kind);
  TReceived received;
  try {
    hasher_->Begin(kind);
    if (have > 0 && !HashPrefix(part, have, received)) {
      hasher_->End();
      file.reset();
      fs.DeleteFile(part);
      return RangeOutcome::Mismatch;
    }
    const std::vector<wire::ByteRange> rest{
        {static_cast<uint64_t>(have), static_cast<uint64_t>(size - have)}};
    std::string refusal;
    const RangesAnswer answer =
        AskRanges(rest, pending.Object->FileName, static_cast<uint64_t>(size), refusal);
    if (answer != RangesAnswer::Coming) {
      hasher_->End();
      FailRanges(answer, target, refusal);
      return RangeOutcome::Done;
    }
    ReceiveBody(*file, have, size - have, size, received);
    received.Digest = hasher_->End();
    if (!expected.empty() && !SameTextAscii(received.Digest, expected)) {
      file.reset();
      fs.DeleteFile(part);
      if (have > 0) return RangeOutcome::Mismatch;
      FailFile(target, FailureKind::Rejected);
      return RangeOutcome::Done;
    }
    Install(pending, *file, part, swap, newFolders, received.Head);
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
  return RangeOutcome::Done;
}

std::unique_ptr<IOutputFile> TQuorvaneUpgrade::OpenPartToAppend(const std::string& part) {
  try {
    return FileSystem->OpenToAppend(part, appPath_);
  } catch (const EFCreateError&) {
    return nullptr;  // not a part of ours to go on with: a fresh one is started
  }
}

TQuorvaneUpgrade::RangesAnswer TQuorvaneUpgrade::AskRanges(
    const std::vector<wire::ByteRange>& ranges, const std::string& name, uint64_t fileSize,
    std::string& refusal) {
  uint64_t total = 0;
  for (const wire::ByteRange& r : ranges) total += r.length;
  if (!SendRequest(cmdGetRanges, wire::RangesRequestText(ranges, name)))
    return RangesAnswer::SendFailed;
  if (Client->ReadByte() != wire::kFileOk) {
    Client->ReadBlock(refusal, kMaxMessageSize);
    return RangesAnswer::Refused;
  }
  char head[wire::kRangesReplyHeadSize];
  Client->ReadBuffer(head, sizeof head);
  // A reply for another file, or for other bytes: nothing of it is read.
  if (wire::ReadBE64(head) != fileSize || wire::ReadBE64(head + 8) != total)
    return RangesAnswer::OtherBytes;
  return RangesAnswer::Coming;
}

void TQuorvaneUpgrade::FailRanges(RangesAnswer answer, const std::string& target,
                                  const std::string& refusal) {
  if (answer == RangesAnswer::OtherBytes) return FailFile(target, FailureKind::Rejected);
  Status = 2;
  ErrorText = answer == RangesAnswer::Refused ? refusal : "网络错误!";
  Failure = answer == RangesAnswer::Refused ? FailureKind::Refused : FailureKind::Network;
}

bool TQuorvaneUpgrade::HashPrefix(const std::string& part, int64_t size, TReceived& received) {
  InputFile in;
  if (!in.Open(part)) return false;
  int64_t done = 0;
  while (done < size) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(size - done, ChunkHasher::kChunkSize));
    uint8_t* chunk = hasher_->NextBuffer();
    size_t got = 0;
    while (got < want) {
      const int64_t n = in.Read(chunk + got, want - got);
      if (n <= 0) {
        hasher_->Commit(got);
        return false;
      }
      got += static_cast<size_t>(n);
    }
    if (received.Head.empty())
      received.Head.assign(reinterpret_cast<char*>(chunk), std::min<size_t>(got, 4));
    done += static_cast<int64_t>(got);
    hasher_->Commit(got);
  }
  return true;
}

}  // namespace qv
