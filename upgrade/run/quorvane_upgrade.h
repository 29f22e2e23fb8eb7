// The update client: the check exchange with the server, the manifest
// comparison and the worker thread that downloads and replaces files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/qv_file_object.h"
#include "common/wire.h"
#include "platform/file_system.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/release/failure_kind.h"
#include "upgrade/signed/signature.h"

namespace qv {

/// Folder of the running program, ending with "/"; every local file the
/// updater touches lies below it. Set once by the program entry.
extern std::string AppPath;

/// Longest time from the signature request to the first byte of its reply,
/// whatever ReadTimeout says: a server that does not sign may not answer.
inline constexpr int kSignatureTimeoutMs = 10000;
/// Longest time from the extensions request to the first byte of its reply:
/// a server that does not know the command may stay silent.
inline constexpr int kExtensionsTimeoutMs = 10000;

/// Where a download by ranges keeps what has arrived, so that a cut
/// connection costs only the rest: path + kPartSuffix.
inline constexpr const char* kPartSuffix = ".@_part";

/// The most a peer may send as a manifest, and as a refusal or error text;
/// a longer block ends the exchange ("Invalid block length N") before
/// memory grows any further.
inline constexpr size_t kMaxManifestSize = size_t{64} << 20;
inline constexpr size_t kMaxMessageSize = size_t{64} << 10;

/// One file to update: its full local path and its manifest entry.
struct TPendingFile {
  std::string Path;
  std::unique_ptr<TQVFileObject> Object;
  /// For a signed release, the hash the body must have.
  std::optional<FileHash> SignedHash;
};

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
  /// Whether this folder asks the server which extensions it speaks.
  bool UsesExtensions() const { return DeltaUpdates.value_or(signed_); }
  /// True when the last check found a server that serves ranges; files are
  /// then fetched by ranges, resumed from what a cut download left.
  bool ServerSpeaksRanges() const { return ranges_; }
  /// True when the server also gives block indexes: a file with a local copy
  /// then crosses the wire only as the blocks the copy lacks.
  bool ServerSpeaksBlocks() const { return ranges_ && blocks_; }
  /// Reads the manifest text into UpgradeMode, ServerVersion and the files
  /// whose local copy is missing or differs. A signed release gives each
  /// entry's signed hash, in manifest order.
  void ParseManifest(const std::string& text, const std::vector<FileHash>& signedHashes = {});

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
  struct TReceived {
    std::string Digest;  // MD5 of the body, lowercase hexadecimal
    std::string Head;    // its first bytes, to tell programs from data
  };
  /// Reads the announced size and, when it is expectedSize, the body into
  /// target, ProgressChanged as its thousandths move. False, with nothing of the body
  /// read, for any other size.
  bool ReceiveFile(IOutputFile& target, int64_t expectedSize, ChunkHasher::Kind kind,
                   TReceived& received);

  /// How a ranges request went, up to the first byte of its body.
  enum class RangesAnswer { Coming, SendFailed, Refused, OtherBytes };
  /// Sends one ranges request for name and reads its reply's head: Coming
  /// only when it announces a file of fileSize bytes and exactly the bytes
  /// asked for, which then follow. A refusal's text goes to refusal.
  RangesAnswer AskRanges(const std::vector<wire::ByteRange>& ranges, const std::string& name,
                         uint64_t fileSize, std::string& refusal);
  /// Status 2 with the text and cause of a ranges answer that is not Coming.
  void FailRanges(RangesAnswer answer, const std::string& target, const std::string& refusal);

  /// The notifications, run on the main thread while the worker waits.
  void FileStarted();
  void ProgressChanged();
  void FileFinished();

  const std::string& ProgramFolder() const { return appPath_; }

 protected:
  void Execute() override;

 private:
  /// Reads the key file and what the folder has accepted before; false with
  /// ErrorText when a folder that is, or has been, signed cannot check.
  bool LoadSignedState(TrustAnchor& anchor);
  /// Asks for the manifest's signature and checks it; "" when the release
  /// may be used, else the reason it may not.
  std::string VerifySignature(const std::string& manifest, const TrustAnchor& anchor,
                              SignatureEnvelope& envelope);
  /// Connects when needed, asks for the manifest and, in a signed folder,
  /// checks its signature; false with ErrorText and Failure when it cannot.
  bool ExchangeCheck(const TrustAnchor& anchor, std::string& manifest, SignatureEnvelope& envelope);
  /// Asks which extensions the server speaks. A server that does not answer
  /// in kind speaks none; when the connection is no longer usable, it is
  /// made again and the check repeated, which must give the same manifest.
  bool ProbeExtensions(const TrustAnchor& anchor, const std::string& manifest);
  /// Drops the connection and checks again on a new one; true only when the
  /// server gives the manifest it gave before, byte for byte.
  bool CheckAgain(const TrustAnchor& anchor, const std::string& manifest);
  enum class ProbeOutcome { Listed, None, Unusable };
  ProbeOutcome AskExtensions();
  /// Fetches a file by ranges into target + kPartSuffix, from where an
  /// earlier run stopped, and puts it in place; a resumed file that fails its
  /// digest is fetched whole once more.
  void FetchByRanges(const TPendingFile& pending, const std::string& swap, bool newFolders);
  enum class RangeOutcome { Done, Mismatch };
  /// One ranges request for what the part file lacks, appended to it, and
  /// the whole put in place. Mismatch: a resumed file failed its digest and
  /// the part is gone; anything else ends as Done, in Status.
  RangeOutcome FetchRest(const TPendingFile& pending, const std::string& part, bool resume,
                         const std::string& swap, bool newFolders);
  enum class DeltaOutcome { NotUsed, Done, Mismatch, Stopped };
  /// Builds the new file from the blocks its old copy and part file hold
  /// and the rest asked for by ranges, and puts it in place. NotUsed: there
  /// is nothing to build from or no index to use, and nothing was changed;
  /// Mismatch: the result failed its digest and is gone; Stopped: the run
  /// was stopped and nothing was put in place; else Done, in Status.
  DeltaOutcome FetchDelta(const TPendingFile& pending, const std::string& swap, bool newFolders);
  /// The server's block index of the file, when it gives a usable one.
  std::optional<BlockIndex> FetchBlockIndex(const TPendingFile& pending);
  /// Feeds the first size bytes of a part file to the digest, as if they had
  /// just arrived; false when they cannot all be read.
  bool HashPrefix(const std::string& part, int64_t size, TReceived& received);
  /// The part file opened to go on with, or null when it is not one of ours.
  std::unique_ptr<IOutputFile> OpenPartToAppend(const std::string& part);
  /// Receives count body bytes into target, after done bytes of total.
  void ReceiveBody(IOutputFile& target, int64_t done, int64_t count, int64_t total,
                   TReceived& received);
  /// The digest a body must have and its kind; "" when nothing can be checked.
  std::string ExpectedDigest(const TPendingFile& pending, ChunkHasher::Kind& kind) const;
  /// Sets the mode, syncs and puts a verified file in place; FileFinished.
  void Install(const TPendingFile& pending, IOutputFile& file, const std::string& from,
               const std::string& swap, bool newFolders, const std::string& head);
  /// The download loop; its outcome is Status and ErrorText.
  void DownloadAll();
  /// The first file, once more on a new connection after a check again when
  /// the one the check left turns out closed before anything arrived.
  bool DownloadFirstFile();
  /// CheckAgain with what the last check trusted and was given; Status 2
  /// when it fails.
  bool CheckAgainForRun();
  /// Downloads and puts in place the file at index; false when it failed.
  bool DownloadFile(int index);
  /// Receives into the temporary file and replaces the target with it.
  void ReceiveAndReplace(const TPendingFile& pending, const std::string& temp,
                         const std::string& swap, bool newFolders);
  /// Removes what a file's earlier run left at its temporary and swap paths.
  void ClearLeftovers(const std::string& target, const std::string& temp, const std::string& swap);
  uint32_t NewFileMode(const std::string& target, const std::string& head);
  /// Remembers the folders whose entries a file's rename changed.
  void NoteChanged(const std::string& target, bool newFolders);
  /// Makes the renames of the run durable; raises when a folder cannot be synced.
  void SyncChangedFolders();
  bool PutInPlace(const std::string& temp, const std::string& target, const std::string& swap);
  /// Status 2: "校验失败!" for a body that is not the release's (Rejected),
  /// else "创建失败!".
  void FailFile(const std::string& target, FailureKind why);

  std::string appPath_;
  std::unique_ptr<ChunkHasher> hasher_;
  std::set<std::string> changedFolders_;
  bool signed_ = false;
  bool ranges_ = false;
  bool blocks_ = false;
  AcceptedRelease accepted_;
  /// What the last check trusted and was given, for checking again.
  TrustAnchor anchor_;
  std::string checked_;
};

/// Sets the attributes of path to hidden and system (6); failures are ignored.
void HideFile(IFileSystem& fs, const std::string& path);

/// The local path of a manifest name: "\" becomes "/", joined onto folder.
std::string LocalPathOf(const std::string& folder, const std::string& fileName);

}  // namespace qv
