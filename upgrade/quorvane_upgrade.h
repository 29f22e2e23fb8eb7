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
#include "upgrade/chunk_hasher.h"
#include "upgrade/failure_kind.h"
#include "upgrade/signature.h"

namespace qv {

/// Folder of the running program, ending with "/"; every local file the
/// updater touches lies below it. Set once by the program entry.
extern std::string AppPath;

/// Longest time from the signature request to the first byte of its reply,
/// whatever ReadTimeout says: a server that does not sign may not answer.
inline constexpr int kSignatureTimeoutMs = 10000;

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
  /// Reads the manifest text into UpgradeMode, ServerVersion and the files
  /// whose local copy is missing or differs. A signed release gives each
  /// entry's signed hash, in manifest order.
  void ParseManifest(const std::string& text, const std::vector<FileHash>& signedHashes = {});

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
  bool ReceiveFile(IOutputFile& target, int32_t expectedSize, ChunkHasher::Kind kind,
                   TReceived& received);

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
  /// The download loop; its outcome is Status and ErrorText.
  void DownloadAll();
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
  AcceptedRelease accepted_;
};

/// Sets the attributes of path to hidden and system (6); failures are ignored.
void HideFile(IFileSystem& fs, const std::string& path);

/// The local path of a manifest name: "\" becomes "/", joined onto folder.
std::string LocalPathOf(const std::string& folder, const std::string& fileName);

}  // namespace qv
