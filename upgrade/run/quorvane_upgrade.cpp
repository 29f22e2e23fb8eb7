#include "upgrade/run/quorvane_upgrade.h"

#include <algorithm>
#include <climits>
#include <ctime>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/input_file.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/run/version_file.h"
#include "upgrade/signed/sequence_file.h"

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

bool TQuorvaneUpgrade::SendRequest(uint8_t command, const std::string& text) {
  try {
    RequestBuffer = wire::RequestFrame(command, text);
    Client->Send(RequestBuffer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TQuorvaneUpgrade::LoadSignedState(TrustAnchor& anchor) {
  // A key file beside the program makes every release signed, and so does
  // a record of signed releases accepted before: a folder never falls back
  // to unsigned. State that cannot be used stops the check before anything
  // is sent.
  const std::string keyFile = appPath_ + kKeyFileName;
  const std::string sequenceFile = appPath_ + kSequenceFileName;
  const bool hasKey = FileExists(keyFile);
  signed_ = hasKey || PathExists(sequenceFile);
  if (!signed_) return true;
  std::string reason;
  if (!hasKey)
    reason = std::string(kKeyFileName) + " is missing, but " + kSequenceFileName +
             " shows signed releases were accepted";
  else if (LoadTrustAnchor(keyFile, anchor, reason))
    ReadSequenceFile(sequenceFile, accepted_, reason);
  if (reason.empty()) return true;
  ErrorText = "升级密钥文件无效!(" + reason + ")";
  Failure = FailureKind::Rejected;
  return false;
}

bool TQuorvaneUpgrade::CheckForUpdates() {
  Failure = FailureKind::None;
  ranges_ = false;
  blocks_ = false;
  TrustAnchor anchor;
  if (!LoadSignedState(anchor)) return false;
  Client->Host = Host;
  Client->Port = Port;
  // Milliseconds in an int: a limit of more than 24 days is as good as none.
  Client->ReadTimeout = ReadTimeout > 0 ? std::min(ReadTimeout, INT_MAX / 1000) * 1000 : 0;
  std::string block;
  SignatureEnvelope envelope;
  if (!ExchangeCheck(anchor, block, envelope)) return false;
  anchor_ = anchor;
  checked_ = block;
  ParseManifest(block, envelope.Hashes);
  if (signed_) {
    const AcceptedRelease now{envelope.Sequence, ReleaseHash(envelope, block)};
    if (now.Sequence != accepted_.Sequence || now.Release != accepted_.Release) {
      WriteSequenceFile(*FileSystem, appPath_ + kSequenceFileName, now);
      accepted_ = now;
    }
  }
  // Only a download needs to know; a folder with nothing pending never asks.
  if (PendingCount > 0 && UsesExtensions()) return ProbeExtensions(anchor, block);
  return true;
}

bool TQuorvaneUpgrade::ExchangeCheck(const TrustAnchor& anchor, std::string& block,
                                     SignatureEnvelope& envelope) {
  try {
    if (!Client->Connected()) Client->Connect();
  } catch (const std::exception&) {
    // The message below says it all.
  }
  if (!Client->Connected()) {
    ErrorText = Format("连接到服务器失败 %s:%d.", Host.c_str(), Port);
    Failure = FailureKind::Network;
    return false;
  }
  if (!SendRequest(cmdCheck, {})) {
    ErrorText = "网络错误!";
    Failure = FailureKind::Network;
    return false;
  }
  const uint8_t status = Client->ReadByte();
  // The limits count the text; the block adds one final byte.
  Client->ReadBlock(block, (status == wire::kCheckOk ? kMaxManifestSize : kMaxMessageSize) + 1);
  // The block's last byte is a terminator the server adds; it is no text.
  if (!block.empty()) block.pop_back();
  if (status != wire::kCheckOk) {
    ErrorText = block;
    Failure = FailureKind::Refused;
    return false;
  }
  if (signed_) {
    const std::string reason = VerifySignature(block, anchor, envelope);
    if (!reason.empty()) {
      ErrorText = "更新清单签名无效!(" + reason + ")";
      Failure = FailureKind::Rejected;
      return false;
    }
  }
  return true;
}

bool TQuorvaneUpgrade::ProbeExtensions(const TrustAnchor& anchor, const std::string& manifest) {
  const ProbeOutcome outcome = AskExtensions();
  if (outcome != ProbeOutcome::Unusable) return true;
  // The stream may hold anything now; a new connection and the same check
  // put it back where the download can start from.
  return CheckAgain(anchor, manifest);
}

bool TQuorvaneUpgrade::CheckAgain(const TrustAnchor& anchor, const std::string& manifest) {
  Client->Disconnect();
  std::string again;
  SignatureEnvelope envelope;
  if (!ExchangeCheck(anchor, again, envelope)) return false;
  if (again != manifest) {
    ErrorText = "更新清单在检查期间已改变,请重新检查!";
    Failure = FailureKind::Refused;
    return false;
  }
  return true;
}

TQuorvaneUpgrade::ProbeOutcome TQuorvaneUpgrade::AskExtensions() {
  uint8_t status = 0;
  std::string block;
  try {
    TcpClient::Deadline deadline(*Client, kExtensionsTimeoutMs);
    if (!SendRequest(cmdExtensions, {})) return ProbeOutcome::Unusable;
    status = Client->ReadByte();
    deadline.Lift();
    // Status 1 is a server that took the request for a get-file: whatever
    // follows is a file's body, not a block.
    if (status != wire::kCheckOk && status != wire::kRefused) return ProbeOutcome::Unusable;
    Client->ReadBlock(block, kMaxMessageSize);
  } catch (const ESocketError&) {
    return ProbeOutcome::Unusable;  // a close, silence, or a block longer than any list
  }
  if (status != wire::kCheckOk) return ProbeOutcome::None;
  for (const std::string& name : wire::ParseExtensionNames(block)) {
    if (name == wire::kRangeExtension) ranges_ = true;
    if (name == wire::kBlockExtension) blocks_ = true;
  }
  return ProbeOutcome::Listed;
}

std::string TQuorvaneUpgrade::VerifySignature(const std::string& manifest,
                                              const TrustAnchor& anchor,
                                              SignatureEnvelope& envelope) {
  const char* const notSigned = "not signed by server";
  const size_t entries = ManifestEntryCount(manifest);
  uint8_t status = 0;
  std::string bytes;
  try {
    // The first byte must come within the limit of the request; the rest
    // is read like the manifest was.
    TcpClient::Deadline deadline(*Client, kSignatureTimeoutMs);
    if (!SendRequest(cmdSignature, {})) return notSigned;
    status = Client->ReadByte();
    deadline.Lift();
    Client->ReadBlock(bytes, MaxEnvelopeSize(entries));
  } catch (const ESocketError&) {
    return notSigned;
  }
  if (status != wire::kCheckOk) return notSigned;
  if (!ParseEnvelope(bytes, envelope)) return "bad signature";
  return VerifyRelease(envelope, manifest, anchor, static_cast<uint64_t>(std::time(nullptr)),
                       accepted_, entries);
}

std::string LocalPathOf(const std::string& folder, const std::string& fileName) {
  std::string path = folder + fileName;
  for (size_t i = folder.size(); i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '/';
  return path;
}

}  // namespace qv
