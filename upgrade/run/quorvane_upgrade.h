// The update client every front end drives: the check exchange, the manifest
// read and handed to the folder's check, and the worker thread that hands
// each pending file to the run's transfer and tells the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/qv_file_object.h"
#include "common/wire.h"
#include "platform/file_system.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/release/failure_kind.h"
#include "upgrade/release/pending_file.h"
#include "upgrade/signed/signature.h"
#include "upgrade/source/http_release_source.h"
#include "upgrade/source/tcp_release_source.h"
#include "upgrade/transfer/file_transfer.h"

namespace qv {

/// Folder of the running program, ending with "/"; every local file the
/// updater touches lies below it. Set once by the program entry.
extern std::string AppPath;

class TQuorvaneUpgrade : public TThread {
 public:
  /// Not connected yet; the worker thread waits, suspended, for RunAndWait.
  /// appPath is the program folder (ending with "/").
  TQuorvaneUpgrade(const std::string& host, int32_t port, const std::string& appPath = AppPath);
  /// During a run: closes the connection, so the worker's read or send
  /// fails and its run ends, then waits for it while carrying out its
  /// notifications.
  ~TQuorvaneUpgrade() override;

  std::string VersionFileName;
  std::string LocalVersion;
  std::string ServerVersion;
  int32_t UpgradeMode = 0;
  std::string ErrorText;
  /// The cause behind ErrorText; None while nothing has failed.
  FailureKind Failure = FailureKind::None;
  std::string Host;
  int32_t Port = 0;
  /// The http:// base URL of a static release tree; when set, the check
  /// and every download go there instead of Host and Port. A signed
  /// folder's only: nothing else tells a genuine manifest from a forged one.
  std::string UpdateUrl;
  /// Longest wait for reply bytes, in seconds; 0 waits without end.
  int ReadTimeout = 60;
  std::unique_ptr<TcpClient> Client;
  std::string RequestBuffer;
  uint8_t Status = 1;  // 0 unfinished, 1 succeeded, 2 failed
  int32_t PendingCount = 0;
  std::vector<TPendingFile> PendingFiles;
  int32_t CurrentIndex = 0;
  std::string CurrentName;
  long double Progress = 0;

  /// What the window does for each notification; run on the main thread.
  std::function<void(TQuorvaneUpgrade&)> OnFileStarted;
  std::function<void(TQuorvaneUpgrade&)> OnProgressChanged;
  std::function<void(TQuorvaneUpgrade&)> OnFileFinished;

  /// Whether the check keeps the digests of unchanged files beside the
  /// program for the next one (the DigestCache setting).
  bool DigestCacheEnabled = false;
  /// Files the check reads at once; 0 gives one per core.
  unsigned CheckThreads = 0;
  /// The DeltaUpdates setting: whether the folder may use the server's
  /// extensions. Unset, only a signed folder does.
  std::optional<bool> DeltaUpdates;
  /// Body bytes, and block indexes, received from the server in this
  /// object's runs.
  uint64_t BytesReceived = 0;
  /// Bytes of new files taken from their local copies instead of the wire.
  uint64_t BytesReused = 0;

  /// Where the run puts files; tests put a failing one in its place.
  IFileSystem* FileSystem = &RealFileSystem();

  /// Frames and sends one request; false on any failure.
  bool SendRequest(uint8_t command, const std::string& text);
  /// Connects (when not connected), asks for the manifest and compares it
  /// with the local files. False with ErrorText when the server cannot be
  /// reached or refuses; a broken reply raises.
  bool CheckForUpdates();
  /// True when the last check was of a signed release.
  bool SignedRelease() const { return signed_; }
  /// True when the last check was given an older release than the folder
  /// has accepted, from a static tree (a cache that has not seen the new
  /// pointer yet): nothing newer, nothing pending.
  bool StaleRelease() const { return stale_; }
  /// Whether this folder asks the server which extensions it speaks.
  bool UsesExtensions() const { return DeltaUpdates.value_or(signed_); }
  /// True when the last check found a server that serves ranges; files are
  /// then fetched by ranges, resumed from what a cut download left.
  bool ServerSpeaksRanges() const { return ranges_; }
  /// True when the server also gives block indexes: a file with a local copy
  /// then crosses the wire only as the blocks the copy lacks.
  bool ServerSpeaksBlocks() const { return ranges_ && blocks_; }
  /// True when the server also gives the hashes of every block of a signed
  /// release's file: each block is then checked on its own.
  bool ServerSpeaksBlockHashes() const { return ranges_ && blockHashes_; }
  /// Reads the manifest text into UpgradeMode, ServerVersion and the files
  /// whose local copy is missing or differs. A signed release gives each
  /// entry's signed hash, in manifest order.
  void ParseManifest(const std::string& text, const std::vector<FileHash>& signedHashes = {});
  /// The same for a signed release's envelope, of either format.
  void ParseManifest(const std::string& text, const SignatureEnvelope& envelope);

  /// Ends a check or run under way, from any thread: the connection is
  /// closed (a connect under way ends too, and none is made again), so a
  /// read or send fails at once, and the worker, which checks the flag where
  /// it works on local files alone, puts nothing more in place. The run
  /// ends unfinished (Status 0). For good: the object runs no more.
  void Stop();

  /// Starts the worker and waits for it to end; true when Status is 1.
  /// Never call it on the main thread: the worker waits for the main
  /// thread at every notification.
  bool RunAndWait();

  /// What ReceiveFile learnt of a body it took in whole.
  using TReceived = ReceivedBody;
  /// Reads the announced size and, when it is expectedSize, the body into
  /// target, ProgressChanged as its thousandths move. False, with nothing of
  /// the body read, for any other size. Part of a run's transfer.
  bool ReceiveFile(IOutputFile& target, int64_t expectedSize, ChunkHasher::Rule kind,
                   TReceived& received);

  /// The notifications, run on the main thread while the worker waits.
  void FileStarted();
  void ProgressChanged();
  void FileFinished();

  const std::string& ProgramFolder() const { return appPath_; }

 protected:
  void Execute() override;

 private:
  /// Asks for the manifest's signature and checks it; "" when the release
  /// may be used, else the reason it may not.
  std::string VerifySignature(const std::string& manifest, SignatureEnvelope& envelope);
  /// Asks for the manifest and, in a signed folder, checks its signature;
  /// false with ErrorText and Failure when it cannot.
  bool ExchangeCheck(std::string& manifest, SignatureEnvelope& envelope);
  /// Asks which extensions the server speaks. A server that does not answer
  /// in kind speaks none; when the connection is no longer usable, it is
  /// made again and the check repeated, which must give the same manifest.
  bool ProbeExtensions(const std::string& manifest);
  /// Drops the connection and checks again on a new one; true only when the
  /// server gives the manifest it gave before, byte for byte.
  bool CheckAgain(const std::string& manifest);
  /// The download loop; its outcome is Status and ErrorText.
  void DownloadAll();
  /// The first file, once more on a new connection after a check again when
  /// the one the check left turns out closed before anything arrived.
  bool DownloadFirstFile();
  /// CheckAgain with what the last check was given; Status 2 when it fails.
  bool CheckAgainForRun();
  /// Downloads and puts in place the file at index; false when it failed.
  bool DownloadFile(int index);
  /// The transfer of the run under way, made when none is.
  FileTransfer& Transfer();
  /// The release source of this run: the static tree at UpdateUrl, or our
  /// own protocol over Client, whichever client it holds now.
  IReleaseSource& Source();
  TcpReleaseSource& TcpSource();
  /// Whether the release came from a static tree, whose caches may lag.
  bool FromStaticTree() const { return !UpdateUrl.empty(); }
  /// Whether a release the signature check refused for reason is only an
  /// older one than the folder has, served by a cache that lags.
  bool OnlyStale(const std::string& reason, const SignatureEnvelope& envelope) const;
  /// The check's answer when nothing newer was found.
  void NothingNewer();
  /// Fails the check of a folder left between releases: the source gives
  /// an older one (reason) and the newer one cannot be finished.
  bool BetweenReleases(const std::string& reason);
  std::string UnfinishedReleasePath() const;

  std::string appPath_;
  std::unique_ptr<TcpReleaseSource> source_;
  std::unique_ptr<HttpReleaseSource> httpSource_;
  // What httpSource_ was made for.
  const TcpClient* httpClient_ = nullptr;
  std::string httpUrl_;
  TransferHooks hooks_;
  std::unique_ptr<FileTransfer> transfer_;
  bool signed_ = false;
  bool stale_ = false;
  bool between_ = false;  // the folder holds part of a release it accepted
  bool ranges_ = false;
  bool blocks_ = false;
  bool blockHashes_ = false;
  /// What the last check trusted, and the manifest it was given, for
  /// checking again.
  TrustAnchor anchor_;
  AcceptedRelease accepted_;
  std::string checked_;
};

}  // namespace qv
