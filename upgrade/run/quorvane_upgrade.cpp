#include "upgrade/run/quorvane_upgrade.h"

#include <algorithm>
#include <climits>
#include <ctime>

#include "platform/errors.h"
#include "platform/int_convert.h"
#include "platform/text_lines.h"
#include "upgrade/check/folder_check.h"
#include "upgrade/release/state_files.h"
#include "upgrade/run/version_file.h"
#include "upgrade/signed/folder_trust.h"
#include "upgrade/signed/sequence_file.h"
#include "upgrade/signed/unfinished_release.h"

namespace qv {

std::string AppPath;

TQuorvaneUpgrade::TQuorvaneUpgrade(const std::string& host, int32_t port,
                                   const std::string& appPath)
    : appPath_(appPath) {
  Status = 1;
  VersionFileName = appPath_ + "AppVersion";
  LocalVersion = ReadVersionFile(VersionFileName);
  Host = host;
  Port = port;
  Client = std::make_unique<TcpClient>();
}

TQuorvaneUpgrade::~TQuorvaneUpgrade() {
  if (Started() && !Finished()) Stop();
  WaitFor();
}

void TQuorvaneUpgrade::Stop() {
  Terminate();
  Client->Stop();
}

IReleaseSource& TQuorvaneUpgrade::Source() {
  if (!FromStaticTree()) return TcpSource();
  if (!httpSource_ || httpClient_ != Client.get() || httpUrl_ != UpdateUrl) {
    httpSource_ = std::make_unique<HttpReleaseSource>(UpdateUrl, *Client);
    httpClient_ = Client.get();
    httpUrl_ = UpdateUrl;
  }
  return *httpSource_;
}

TcpReleaseSource& TQuorvaneUpgrade::TcpSource() {
  // Tests and benchmarks put a client of their own in Client's place.
  if (!source_ || &source_->Client() != Client.get())
    source_ = std::make_unique<TcpReleaseSource>(*Client, RequestBuffer);
  return *source_;
}

bool TQuorvaneUpgrade::SendRequest(uint8_t command, const std::string& text) {
  return TcpSource().SendRequest(command, text);
}

bool TQuorvaneUpgrade::CheckForUpdates() {
  Failure = FailureKind::None;
  ranges_ = false;
  blocks_ = false;
  blockHashes_ = false;
  FolderTrust trust;
  trust.Accepted = accepted_;
  std::string reason;
  const bool usable = LoadFolderTrust(appPath_, trust, reason);
  signed_ = trust.Signed;
  accepted_ = trust.Accepted;
  // State that cannot be used stops the check before anything is sent.
  if (!usable) {
    ErrorText = "升级密钥文件无效!(" + reason + ")";
    Failure = FailureKind::Rejected;
    return false;
  }
  anchor_ = trust.Anchor;
  stale_ = false;
  between_ = false;
  if (FromStaticTree()) {
    if (!signed_) {
      ErrorText = "更新地址只能用于有升级密钥的程序目录!(UpdateUrl)";
      Failure = FailureKind::Rejected;
      return false;
    }
    const std::string problem = HttpReleaseSource::UrlProblem(UpdateUrl);
    if (!problem.empty()) {
      ErrorText = "更新地址无效!(" + problem + ")";
      Failure = FailureKind::Rejected;
      return false;
    }
  }
  Client->Host = Host;
  Client->Port = Port;
  // Milliseconds in an int: a limit of more than 24 days is as good as none.
  Client->ReadTimeout = ReadTimeout > 0 ? std::min(ReadTimeout, INT_MAX / 1000) * 1000 : 0;
  std::string block;
  SignatureEnvelope envelope;
  if (!ExchangeCheck(block, envelope)) return false;
  if (stale_) {
    NothingNewer();
    return true;
  }
  checked_ = block;
  ParseManifest(block, envelope);
  if (signed_) {
    const AcceptedRelease now{envelope.Sequence, ReleaseHash(envelope, block)};
    // Recorded before the sequence: a folder never holds an accepted
    // release with files to fetch without knowing it is between releases.
    if (PendingCount > 0)
      WriteUnfinishedRelease(*FileSystem, UnfinishedReleasePath(),
                             FromStaticTree() ? httpSource_->ReleaseName() : std::string());
    if (now.Sequence != accepted_.Sequence || now.Release != accepted_.Release) {
      WriteSequenceFile(*FileSystem, appPath_ + kSequenceFileName, now);
      accepted_ = now;
    }
    if (PendingCount == 0) ClearUnfinishedRelease(*FileSystem, UnfinishedReleasePath());
  }
  // Only a download needs to know; a folder with nothing pending never asks.
  if (PendingCount > 0 && UsesExtensions()) return ProbeExtensions(block);
  return true;
}

bool TQuorvaneUpgrade::ExchangeCheck(std::string& block, SignatureEnvelope& envelope) {
  const SourceAnswer answer = Source().FetchManifest(block);
  if (!answer.Coming()) {
    ErrorText = answer.Text;
    Failure = answer.Kind;
    return false;
  }
  if (signed_) {
    std::string reason = VerifySignature(block, envelope);
    std::string unfinished;
    const bool between = ReadUnfinishedRelease(UnfinishedReleasePath(), unfinished);
    between_ = between;
    if (OnlyStale(reason, envelope)) {
      stale_ = !between;
      if (!between) return true;
      // An older pointer while the folder is half on a newer release: that
      // release is finished instead, its objects named by content.
      if (unfinished.empty()) return BetweenReleases(reason);
      const SourceAnswer again = httpSource_->FetchRelease(unfinished, block);
      if (!again.Coming()) {
        ErrorText = again.Text;
        Failure = again.Kind;
        return false;
      }
      reason = VerifySignature(block, envelope);
      if (!reason.empty()) return BetweenReleases(reason);
    }
    if (between && reason == "rolled back") return BetweenReleases(reason);
    if (!reason.empty()) {
      ErrorText = "更新清单签名无效!(" + reason + ")";
      Failure = FailureKind::Rejected;
      return false;
    }
  }
  return true;
}

bool TQuorvaneUpgrade::BetweenReleases(const std::string& reason) {
  ErrorText = "程序目录停在两个版本之间,更新源给出的版本较旧,请稍后再升级!(" + reason + ")";
  Failure = FailureKind::Rejected;
  return false;
}

std::string TQuorvaneUpgrade::UnfinishedReleasePath() const {
  return appPath_ + kUnfinishedReleaseFileName;
}

bool TQuorvaneUpgrade::OnlyStale(const std::string& reason,
                                 const SignatureEnvelope& envelope) const {
  // Both reasons come only after the key and the product were found right;
  // an older release can withhold an update, as a dropped connection can,
  // but never be put in place.
  return FromStaticTree() && (reason == "rolled back" || reason == "expired") &&
         envelope.Sequence < accepted_.Sequence;
}

void TQuorvaneUpgrade::NothingNewer() {
  UpgradeMode = 1;
  ServerVersion = LocalVersion;
  PendingFiles.clear();
  PendingCount = 0;
}

bool TQuorvaneUpgrade::ProbeExtensions(const std::string& manifest) {
  std::vector<std::string> names;
  const ExtensionsAnswer answer = Source().FetchExtensions(names);
  for (const std::string& name : names) {
    if (name == wire::kRangeExtension) ranges_ = true;
    if (name == wire::kBlockExtension) blocks_ = true;
    if (name == wire::kBlockHashExtension) blockHashes_ = true;
  }
  if (answer != ExtensionsAnswer::Unusable) return true;
  // The stream may hold anything now; a new connection and the same check
  // put it back where the download can start from.
  return CheckAgain(manifest);
}

bool TQuorvaneUpgrade::CheckAgain(const std::string& manifest) {
  Source().Reset();
  std::string again;
  SignatureEnvelope envelope;
  if (!ExchangeCheck(again, envelope)) return false;
  if (again != manifest) {
    ErrorText = "更新清单在检查期间已改变,请重新检查!";
    Failure = FailureKind::Refused;
    return false;
  }
  return true;
}

std::string TQuorvaneUpgrade::VerifySignature(const std::string& manifest,
                                              SignatureEnvelope& envelope) {
  const size_t entries = ManifestEntryCount(manifest);
  std::string bytes;
  if (!Source().FetchEnvelope(MaxEnvelopeSize(entries), bytes)) return "not signed by server";
  if (!ParseEnvelope(bytes, envelope)) return "bad signature";
  return VerifyRelease(envelope, manifest, anchor_, static_cast<uint64_t>(std::time(nullptr)),
                       accepted_, entries);
}

void TQuorvaneUpgrade::ParseManifest(const std::string& text,
                                     const std::vector<FileHash>& signedHashes) {
  SignatureEnvelope envelope;
  envelope.Hashes = signedHashes;
  ParseManifest(text, envelope);
}

void TQuorvaneUpgrade::ParseManifest(const std::string& text, const SignatureEnvelope& envelope) {
  // Line by line: a manifest of many empty lines costs no more than its text.
  LineReader lines(text);
  std::string_view header;
  if (!lines.Next(header)) throw EListError(0);
  // Only a digit converts from one byte; an empty header fails the same way.
  UpgradeMode = StrToInt(header.substr(0, 1));
  ServerVersion = header.size() > 2 ? std::string(header.substr(2)) : std::string();
  // A folder between releases is compared whatever its version file says.
  if (UpgradeMode == 0 || (UpgradeMode == 1 && ServerVersion != LocalVersion) || between_) {
    FolderCheck check(*FileSystem, appPath_, {DigestCacheEnabled, CheckThreads, UsesExtensions()});
    const bool blocks = signed_ && envelope.Format == 2;
    check.Compare(lines, signed_ && !blocks ? &envelope.Hashes : nullptr,
                  blocks ? &envelope.Blocks : nullptr, PendingFiles);
  }
  PendingCount = static_cast<int32_t>(PendingFiles.size());
}

}  // namespace qv
