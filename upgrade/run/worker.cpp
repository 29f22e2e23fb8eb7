// The worker: downloads every pending file through the run's transfer and
// tells the main thread about each, so that a target always holds its old
// or its new content.
#include "platform/errors.h"
#include "upgrade/release/state_files.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "upgrade/run/version_file.h"
#include "upgrade/signed/unfinished_release.h"

namespace qv {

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
  // Last: the folder holds the whole release, its version recorded.
  if (Status == 1 && signed_)
    ClearUnfinishedRelease(*FileSystem, appPath_ + kUnfinishedReleaseFileName);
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

FileTransfer& TQuorvaneUpgrade::Transfer() {
  if (transfer_) return *transfer_;
  hooks_.FileStarted = [this] { Synchronize([this] { FileStarted(); }); };
  hooks_.ProgressChanged = [this](long double fraction) {
    Progress = fraction;
    Synchronize([this] { ProgressChanged(); });
  };
  hooks_.FileFinished = [this] { Synchronize([this] { FileFinished(); }); };
  hooks_.StopFlag = &TerminateFlag();
  transfer_ = std::make_unique<FileTransfer>(Source(), *FileSystem, appPath_, hooks_,
                                             SourceAbilities{ranges_, blocks_, blockHashes_},
                                             BytesReceived, BytesReused);
  return *transfer_;
}

bool TQuorvaneUpgrade::ReceiveFile(IOutputFile& target, int64_t expectedSize,
                                   ChunkHasher::Rule kind, TReceived& received) {
  return Transfer().ReceiveFile(target, expectedSize, kind, received);
}

void TQuorvaneUpgrade::DownloadAll() {
  Status = 0;
  Failure = FailureKind::None;
  transfer_.reset();
  try {
    Transfer();
    // A stop ends the run between files too.
    if (!Terminated() && DownloadFirstFile())
      for (int i = 1; i < static_cast<int>(PendingFiles.size()) && !Terminated(); ++i)
        if (!DownloadFile(i)) break;
  } catch (...) {
    transfer_.reset();  // the hashing thread lasts one run, however it ends
    throw;
  }
  // Files replaced before a failure stay replaced, durably too; and nothing
  // records the run as done before its renames are on the disk.
  std::unique_ptr<FileTransfer> done = std::move(transfer_);
  done->SyncChangedFolders();
  // Stopped: unfinished, whatever was done before the stop.
  if (Status != 2 && !Terminated()) Status = 1;
}

// The user read the list on a connection a full server may have closed
// meanwhile. Seen before the first request, or as that request failing
// before anything arrived, it is made again, once, and the check repeated:
// nothing is fetched for a manifest other than the one the user saw.
bool TQuorvaneUpgrade::DownloadFirstFile() {
  if (PendingFiles.empty()) return true;
  IReleaseSource& source = Source();
  // A stopped run never connects again.
  if (source.Stopped()) return DownloadFile(0);
  if (source.PeerClosed()) return CheckAgainForRun() && DownloadFile(0);
  const uint64_t before = BytesReceived;
  try {
    if (DownloadFile(0)) return true;
    if (Failure != FailureKind::Network || BytesReceived != before || source.Stopped())
      return false;
  } catch (const EReadTimeout&) {
    throw;  // a server that is there but slow: asking again would not help
  } catch (const ESocketError&) {
    if (BytesReceived != before || source.Stopped()) throw;
  }
  Status = 0;
  Failure = FailureKind::None;
  ErrorText.clear();
  return CheckAgainForRun() && DownloadFile(0);
}

bool TQuorvaneUpgrade::CheckAgainForRun() {
  if (CheckAgain(checked_)) return true;
  Status = 2;
  return false;
}

bool TQuorvaneUpgrade::DownloadFile(int index) {
  const TPendingFile& pending = PendingFiles[static_cast<size_t>(index)];
  CurrentIndex = index;
  CurrentName = pending.Object->FileName;
  Progress = 0;
  if (Transfer().Download(pending)) return true;
  Status = 2;
  ErrorText = Transfer().Failure().Text;
  Failure = Transfer().Failure().Kind;
  return false;
}

}  // namespace qv
