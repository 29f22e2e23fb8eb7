#include "server/release_signature.h"

#include <ctime>

#include "common/wire.h"
#include "platform/input_file.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/signed/signature.h"

namespace qv::server {
namespace {

std::string ReadEnvelopeFile(const std::string& path, size_t limit) {
  InputFile file;
  std::string bytes;
  if (!file.Open(path) || !file.ReadRest(bytes, limit + 1))
    throw PublishError("cannot read the signature file " + Printable(path));
  if (bytes.size() > limit)
    throw PublishError("the signature file is far too large for this release");
  return bytes;
}

// The key the vendor ships: given, or listed in the release itself.
std::string KeyFileOf(const Release& release, const std::string& keyFile) {
  if (!keyFile.empty()) return keyFile;
  const ReleaseEntry* listed = release.Find(kKeyFileName);
  return listed != nullptr ? listed->path : std::string();
}

}  // namespace

std::string SignatureReplyFor(const Release& release, const std::string& signatureFile,
                              const std::string& keyFile) {
  const std::vector<ReleaseEntry>& entries = release.Entries();
  const std::string bytes = ReadEnvelopeFile(signatureFile, MaxEnvelopeSize(entries.size()));
  SignatureEnvelope envelope;
  if (!ParseEnvelope(bytes, envelope))
    throw PublishError("the signature file holds no signature envelope");
  if (envelope.Hashes.size() != entries.size())
    throw PublishError("the signature lists " + std::to_string(envelope.Hashes.size()) +
                       " files, the folder " + std::to_string(entries.size()) + "; sign again");
  for (size_t i = 0; i < entries.size(); ++i)
    if (ToHex(envelope.Hashes[i].data(), envelope.Hashes[i].size()) != release.Hashes()[i])
      throw PublishError(Printable(entries[i].name, 4096) +
                         ": not the file that was signed; sign again");
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  if (envelope.Expiry <= now) throw PublishError("the signature has expired; sign again");
  const std::string key = KeyFileOf(release, keyFile);
  if (!key.empty()) {
    TrustAnchor anchor;
    std::string reason;
    if (!LoadTrustAnchor(key, anchor, reason)) throw PublishError(Printable(key) + ": " + reason);
    reason = VerifyRelease(envelope, release.Text(), anchor, now, {}, entries.size());
    if (!reason.empty())
      throw PublishError("the signature does not match this release (" + reason + "); sign again");
  }
  return wire::BlockReply(wire::kCheckOk, bytes);
}

}  // namespace qv::server
