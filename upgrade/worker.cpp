// The worker: downloads every pending file over the open connection and puts
// each in place so that the target always holds its old or its new content.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "upgrade/chunk_hasher.h"
#include "upgrade/quorvane_upgrade.h"
#include "upgrade/version_file.h"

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

void HideFile(IFileSystem& fs, const std::string& path) {
  fs.SetAttributes(path, faHidden | faSysFile);
}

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
    for (int i = 0; i < static_cast<int>(PendingFiles.size()); ++i)
      if (!DownloadFile(i)) break;
  } catch (...) {
    hasher_.reset();  // the hashing thread lasts one run, however it ends
    throw;
  }
  hasher_.reset();
  if (Status != 2) Status = 1;
}

void TQuorvaneUpgrade::FailFile(const std::string& target, const char* what) {
  Status = 2;
  ErrorText = "文件" + target + what;
  // A body that is not the release's refuses the release; anything else is the disk.
  Failure = std::strcmp(what, "校验失败!") == 0 ? FailureKind::Rejected : FailureKind::LocalWrite;
}

bool TQuorvaneUpgrade::DownloadFile(int index) {
  IFileSystem& fs = *FileSystem;
  const TQVFileObject& entry = *PendingFiles[static_cast<size_t>(index)].Object;
  const std::string& target = PendingFiles[static_cast<size_t>(index)].Path;
  const std::string temp = target + kTempSuffix;
  const std::string swap = target + kSwapSuffix;
  CurrentIndex = index;
  CurrentName = entry.FileName;
  Progress = 0;
  if (fs.FileExists(temp)) fs.DeleteFile(temp);
  if (fs.FileExists(swap)) fs.DeleteFile(swap);
  const std::string folder = FolderOf(target);
  if (!fs.DirectoryExists(folder)) fs.ForceDirectories(folder);
  Synchronize([this] { FileStarted(); });
  if (!SendRequest(cmdGetFile, entry.FileName)) {
    Status = 2;
    ErrorText = "网络错误!";
    Failure = FailureKind::Network;
  } else if (Client->ReadByte() != 1) {
    std::string text;
    Client->ReadBlock(text);
    Status = 2;
    ErrorText = text;
    Failure = FailureKind::Refused;
  } else {
    ReceiveAndReplace(PendingFiles[static_cast<size_t>(index)], temp, swap);
  }
  if (fs.FileExists(temp)) fs.DeleteFile(temp);
  return Status != 2;
}

void TQuorvaneUpgrade::ReceiveAndReplace(const TPendingFile& pending, const std::string& temp,
                                         const std::string& swap) {
  IFileSystem& fs = *FileSystem;
  const TQVFileObject& entry = *pending.Object;
  const std::string& target = pending.Path;
  std::unique_ptr<IOutputFile> file;
  try {
    file = fs.CreateFile(temp);
  } catch (const EFCreateError&) {
    // Nothing more is read or sent: the reply's body stays unread.
    FailFile(target, "创建失败!");
    return;
  }
  try {
    TReceived received;
    // A signed release is checked against its signed hash alone.
    const auto kind = pending.SignedHash ? ChunkHasher::Kind::Blake2b256 : ChunkHasher::Kind::Md5;
    const std::string expected = pending.SignedHash
                                     ? ToHex(pending.SignedHash->data(), pending.SignedHash->size())
                                     : entry.Digest;
    if (!ReceiveFile(*file, entry.FileSize, kind, received) ||
        ((pending.SignedHash || IsDigestText(expected)) &&
         !SameTextAscii(received.Digest, expected))) {
      file.reset();
      FailFile(target, "校验失败!");
      return;
    }
    // A replaced program stays runnable; a new one is runnable when it looks like one.
    const int oldMode = fs.PermissionBits(target);
    const uint32_t execBits = oldMode >= 0 ? static_cast<uint32_t>(oldMode) & 0111
                              : LooksExecutable(received.Head) ? UnderUmask(0111)
                                                               : 0;
    file->SetMode(UnderUmask(0644) | execBits);
    file->Close();
  } catch (...) {
    // The old copy is untouched; only the partial new one goes.
    file.reset();
    fs.DeleteFile(temp);
    throw;
  }
  if (!PutInPlace(temp, target, swap)) {
    FailFile(target, "创建失败!");
    return;
  }
  Synchronize([this] { FileFinished(); });
  fs.SetAttributes(target, entry.Attributes);
}

// One rename over the target; only when that fails, the old copy is moved
// aside first, and moved back when the new one still cannot take its place.
bool TQuorvaneUpgrade::PutInPlace(const std::string& temp, const std::string& target,
                                  const std::string& swap) {
  IFileSystem& fs = *FileSystem;
  if (fs.ReplaceFile(temp, target)) return true;
  if (!fs.RenameFile(target, swap)) return false;
  HideFile(fs, swap);
  if (fs.ReplaceFile(temp, target)) return true;
  fs.RenameFile(swap, target);
  return false;
}

bool TQuorvaneUpgrade::ReceiveFile(IOutputFile& target, int32_t expectedSize,
                                   ChunkHasher::Kind kind, TReceived& received) {
  const int32_t size = Client->ReadInteger();
  if (size < 0 || size != expectedSize) return false;
  target.SetSize(size);
  hasher_->Begin(kind);
  received.Head.clear();
  int64_t done = 0;
  while (done < size) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, ChunkHasher::kChunkSize));
    uint8_t* chunk = hasher_->NextBuffer();
    Client->ReadBuffer(chunk, n);
    done += static_cast<int64_t>(n);
    target.Write(chunk, n);
    if (received.Head.empty())
      received.Head.assign(reinterpret_cast<char*>(chunk), std::min<size_t>(n, 4));
    hasher_->Commit(n);
    Progress = static_cast<long double>(done) / static_cast<long double>(size);
    Synchronize([this] { ProgressChanged(); });
  }
  received.Digest = hasher_->End();
  return true;
}

}  // namespace qv
