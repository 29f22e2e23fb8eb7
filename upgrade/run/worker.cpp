// The worker: downloads every pending file over the open connection and puts
// each in place so that the target always holds its old or its new content.
#include <algorithm>
#include <cctype>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "upgrade/run/version_file.h"
#include "upgrade/transfer/progress_pace.h"

namespace qv {
namespace {

constexpr const char* kSwapSuffix = ".@_swp";

bool IsDigestText(const std::string& digest) {
  return digest.size() == 32 && std::all_of(digest.begin(), digest.end(),
                                            [](unsigned char c) { return std::isxdigit(c); });
}

// A new file is a program when it starts like one.
bool LooksExecutable(const std::string& head) {
  return head.rfind(
             "\x7f"
             "ELF",
             0) == 0 ||
         head.rfind("#!", 0) == 0;
}

}  // namespace

// Linux has no hidden or system bit, and the copy moved aside keeps its
// permission bits as they were.
void HideFile(IFileSystem&, const std::string&) {}

bool TQuorvaneUpgrade::RunAndWait() {
  Resume();
  WaitFor();
  return Status == 1;
}

void TQuorvaneUpgrade::Execute() {
  if (PendingCount <= 0) return;
  DownloadAll();
  if (Status == 1 && UpgradeMode == 1)
    WriteVersionFile(*FileSystem, VersionFileName, ServerVersion);
}

void TQuorvaneUpgrade::FileStarted() {
  if (OnFileStarted) OnFileStarted(*this);
}

void TQuorvaneUpgrade::ProgressChanged() {
  if (OnProgressChanged) OnProgressChanged(*this);
}

void TQuorvaneUpgrade::FileFinished() {
  if (OnFileFinished) OnFileFinished(*this);
}

void TQuorvaneUpgrade::DownloadAll() {
  Status = 0;
  Failure = FailureKind::None;
  hasher_ = std::make_unique<ChunkHasher>();
  try {
    // A stop ends the run between files too.
    if (!Terminated() && DownloadFirstFile())
      for (int i = 1; i < static_cast<int>(PendingFiles.size()) && !Terminated(); ++i)
        if (!DownloadFile(i)) break;
  } catch (...) {
    hasher_.reset();  // the hashing thread lasts one run, however it ends
    throw;
  }
  hasher_.reset();
  // Files replaced before a failure stay replaced, durably too; and nothing
  // records the run as done before its renames are on the disk.
  SyncChangedFolders();
  // Stopped: unfinished, whatever was done before the stop.
  if (Status != 2 && !Terminated()) Status = 1;
}

// The user read the list on a connection a full server may have closed
// meanwhile. Seen before the first request, or as that request failing
// before anything arrived, it is made again, once, and the check repeated:
// nothing is fetched for a manifest other than the one the user saw.
bool TQuorvaneUpgrade::DownloadFirstFile() {
  if (PendingFiles.empty()) return true;
  // A stopped run never connects again.
  if (Client->Stopped()) return DownloadFile(0);
  if (Client->PeerClosed()) return CheckAgainForRun() && DownloadFile(0);
  const uint64_t before = BytesReceived;
  try {
    if (DownloadFile(0)) return true;
    if (Failure != FailureKind::Network || BytesReceived != before || Client->Stopped())
      return false;
  } catch (const EReadTimeout&) {
    throw;  // a server that is there but slow: asking again would not help
  } catch (const ESocketError&) {
    if (BytesReceived != before || Client->Stopped()) throw;
  }
  Status = 0;
  Failure = FailureKind::None;
  ErrorText.clear();
  return CheckAgainForRun() && DownloadFile(0);
}

bool TQuorvaneUpgrade::CheckAgainForRun() {
  if (CheckAgain(anchor_, checked_)) return true;
  Status = 2;
  return false;
}

void TQuorvaneUpgrade::NoteChanged(const std::string& target, bool newFolders) {
  std::string folder = FolderOf(target);
  changedFolders_.insert(folder);
  // A new folder is a new name in its parent, up to the program folder.
  while (newFolders && folder.size() > appPath_.size() && folder.rfind(appPath_, 0) == 0) {
    folder = FolderOf(folder.substr(0, folder.size() - 1));
    changedFolders_.insert(folder);
  }
}

void TQuorvaneUpgrade::SyncChangedFolders() {
  std::set<std::string> folders;
  folders.swap(changedFolders_);
  for (const std::string& folder : folders) FileSystem->SyncFolder(folder);
}

void TQuorvaneUpgrade::FailFile(const std::string& target, FailureKind why) {
  Status = 2;
  // A body that is not the release's refuses the release; anything else is the disk.
  ErrorText = "文件" + target + (why == FailureKind::Rejected ? "校验失败!" : "创建失败!");
  Failure = why;
}

bool TQuorvaneUpgrade::DownloadFile(int index) {
  IFileSystem& fs = *FileSystem;
  const TPendingFile& pending = PendingFiles[static_cast<size_t>(index)];
  const TQVFileObject& entry = *pending.Object;
  const std::string& target = pending.Path;
  const std::string temp = target + kTempSuffix;
  const std::string swap = target + kSwapSuffix;
  CurrentIndex = index;
  CurrentName = entry.FileName;
  Progress = 0;
  ClearLeftovers(target, temp, swap);
  const std::string folder = FolderOf(target);
  const bool newFolders = !fs.DirectoryExists(folder);
  if (newFolders) fs.ForceDirectories(folder);
  Synchronize([this] { FileStarted(); });
  if (ranges_) {
    FetchByRanges(pending, swap, newFolders);
  } else if (entry.FileSize > wire::kMaxPlainSize) {
    // Its size does not fit the get-file reply: nothing is asked for.
    Status = 2;
    ErrorText = "文件" + target + "超过2 GiB,服务器不支持范围请求!";
    Failure = FailureKind::Refused;
  } else if (!SendRequest(cmdGetFile, entry.FileName)) {
    Status = 2;
    ErrorText = "网络错误!";
    Failure = FailureKind::Network;
  } else if (Client->ReadByte() != wire::kFileOk) {
    std::string text;
    Client->ReadBlock(text, kMaxMessageSize);
    Status = 2;
    ErrorText = text;
    Failure = FailureKind::Refused;
  } else {
    ReceiveAndReplace(pending, temp, swap, newFolders);
  }
  if (fs.KindOf(temp) != EntryKind::None) fs.DeleteFile(temp);
  return Status != 2;
}

// Whatever is at the temporary path goes by its own name. An old copy at the
// swap path is deleted only while the target holds a file: otherwise it is
// the only copy left, and it goes back first.
void TQuorvaneUpgrade::ClearLeftovers(const std::string& target, const std::string& temp,
                                      const std::string& swap) {
  IFileSystem& fs = *FileSystem;
  if (fs.KindOf(temp) != EntryKind::None) fs.DeleteFile(temp);
  const EntryKind swapKind = fs.KindOf(swap);
  if (swapKind == EntryKind::Link) fs.DeleteFile(swap);  // never a copy of ours
  // Nothing, a folder, or what lstat could not tell stays as it is.
  if (swapKind != EntryKind::File) return;
  if (fs.KindOf(target) == EntryKind::File) {
    fs.DeleteFile(swap);
  } else if (fs.RenameFile(swap, target)) {  // never over whatever is there
    NoteChanged(target, false);
  }
}

void TQuorvaneUpgrade::ReceiveAndReplace(const TPendingFile& pending, const std::string& temp,
                                         const std::string& swap, bool newFolders) {
  IFileSystem& fs = *FileSystem;
  const TQVFileObject& entry = *pending.Object;
  const std::string& target = pending.Path;
  // A folder, or a link to one, is never replaced by a file.
  if (fs.DirectoryExists(target)) {
    FailFile(target, FailureKind::LocalWrite);
    return;
  }
  std::unique_ptr<IOutputFile> file;
  try {
    file = fs.CreateFile(temp, appPath_);
  } catch (const EFCreateError&) {
    // Nothing more is read or sent: the reply's body stays unread.
    FailFile(target, FailureKind::LocalWrite);
    return;
  }
  try {
    TReceived received;
    ChunkHasher::Kind kind;
    const std::string expected = ExpectedDigest(pending, kind);
    if (!ReceiveFile(*file, entry.FileSize, kind, received) ||
        (!expected.empty() && !SameTextAscii(received.Digest, expected))) {
      file.reset();
      FailFile(target, FailureKind::Rejected);
      return;
    }
    Install(pending, *file, temp, swap, newFolders, received.Head);
  } catch (...) {
    // The old copy is untouched; only the partial new one goes.
    file.reset();
    fs.DeleteFile(temp);
    throw;
  }
}

// A signed release is checked against its signed hash alone; a listed MD5
// that is no digest checks nothing.
std::string TQuorvaneUpgrade::ExpectedDigest(const TPendingFile& pending,
                                             ChunkHasher::Kind& kind) const {
  kind = pending.SignedHash ? ChunkHasher::Kind::Blake2b256 : ChunkHasher::Kind::Md5;
  if (pending.SignedHash) return ToHex(pending.SignedHash->data(), pending.SignedHash->size());
  return IsDigestText(pending.Object->Digest) ? pending.Object->Digest : std::string();
}

void TQuorvaneUpgrade::Install(const TPendingFile& pending, IOutputFile& file,
                               const std::string& from, const std::string& swap, bool newFolders,
                               const std::string& head) {
  IFileSystem& fs = *FileSystem;
  const std::string& target = pending.Path;
  file.SetMode(NewFileMode(target, head));
  file.Sync();  // the data is on the disk before the name points at it
  file.Close();
  if (!PutInPlace(from, target, swap)) {
    FailFile(target, FailureKind::LocalWrite);
    return;
  }
  NoteChanged(target, newFolders);
  // What an earlier cut download left of the old release is of no use now.
  const std::string part = target + kPartSuffix;
  if (from != part && fs.KindOf(part) != EntryKind::None) fs.DeleteFile(part);
  Synchronize([this] { FileFinished(); });
  fs.SetAttributes(target, pending.Object->Attributes);
}

// One rename over the target; only when that fails, the old copy is moved
// aside first, and moved back when the new one still cannot take its place.
bool TQuorvaneUpgrade::PutInPlace(const std::string& temp, const std::string& target,
                                  const std::string& swap) {
  IFileSystem& fs = *FileSystem;
  if (fs.ReplaceFile(temp, target)) return true;
  // Only a file is moved aside: a folder or a link stays where it is.
  if (fs.KindOf(target) != EntryKind::File) return false;
  if (!fs.RenameFile(target, swap)) return false;
  HideFile(fs, swap);
  if (fs.ReplaceFile(temp, target)) return true;
  fs.RenameFile(swap, target);
  return false;
}

// A replaced file keeps the old copy's permissions, but never set-user-ID,
// set-group-ID or sticky on downloaded content; a new one is runnable when it
// looks like a program.
uint32_t TQuorvaneUpgrade::NewFileMode(const std::string& target, const std::string& head) {
  const int oldMode = FileSystem->PermissionBits(target);
  if (oldMode >= 0) return static_cast<uint32_t>(oldMode) & 0777;
  return UnderUmask(0644) | (LooksExecutable(head) ? UnderUmask(0111) : 0);
}

bool TQuorvaneUpgrade::ReceiveFile(IOutputFile& target, int64_t expectedSize,
                                   ChunkHasher::Kind kind, TReceived& received) {
  const int32_t size = Client->ReadInteger();
  if (size < 0 || size != expectedSize) return false;
  target.SetSize(size);
  hasher_->Begin(kind);
  received.Head.clear();
  ReceiveBody(target, 0, size, size, received);
  received.Digest = hasher_->End();
  return true;
}

void TQuorvaneUpgrade::ReceiveBody(IOutputFile& target, int64_t done, int64_t count, int64_t total,
                                   TReceived& received) {
  const int64_t end = done + count;
  ProgressPace pace(total);
  while (done < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - done, ChunkHasher::kChunkSize));
    uint8_t* chunk = hasher_->NextBuffer();
    Client->ReadBuffer(chunk, n);
    BytesReceived += n;
    target.Write(chunk, n);
    if (received.Head.empty())
      received.Head.assign(reinterpret_cast<char*>(chunk), std::min<size_t>(n, 4));
    done += static_cast<int64_t>(n);
    hasher_->Commit(n);
    if (!pace.Due(done)) continue;
    Progress = static_cast<long double>(done) / static_cast<long double>(total);
    Synchronize([this] { ProgressChanged(); });
  }
}

}  // namespace qv
