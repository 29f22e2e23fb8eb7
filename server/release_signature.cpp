/*
 * Checks a ready-made signature file against a release in two stages around the hashing.
 * LoadSignature() runs first and rejects what the file count, sizes and block sizes already show;
 * its envelope then tells Release::Build() how to digest. SignatureReplyFor() runs on the finished
 * release, compares the digests and verifies the signature. Entries carry no names here and are
 * matched by position, so both sides must be in manifest order.
 */
#include "server/release_signature.h"

#include <ctime>

#include "common/wire.h"
#include "platform/input_file.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/digest/block_root.h"

namespace qv::server {
namespace {

std::string ReadEnvelopeFile(const std::string& path, size_t limit) {
  InputFile file;
  std::string bytes;
  // Asks for one byte beyond the limit, so that an oversized file shows up as limit + 1 bytes
  // instead of passing for an exact fit.
  if (!file.Open(path) || !file.ReadRest(bytes, limit + 1))
    throw PublishError("cannot read the signature file " + Printable(path));
  if (bytes.size() > limit)
    throw PublishError("the signature file is far too large for this release");
  return bytes;
}

[[noreturn]] void NotSigned(const std::string& name) {
  // 4096 replaces Printable()'s default cut of 200 bytes, which could hide the end of a long path.
  throw PublishError(Printable(name, 4096) + ": not the file that was signed; sign again");
}

// A block size no updater takes for the file would have the server index it
// in blocks nobody may ask for.
void CheckSignedSizes(const SignatureEnvelope& envelope, const std::vector<FoundFile>& files) {
  // Indexing Blocks by file position holds because LoadSignature() has compared the counts and
  // calls this for format 2 only.
  for (size_t i = 0; i < files.size(); ++i) {
    const SignedBlocks& signed_ = envelope.Blocks[i];
    const auto size = static_cast<uint64_t>(files[i].stamp.size);
    if (signed_.Size != size) NotSigned(files[i].name);
    if (!SignableBlockSize(size, signed_.BlockSize))
      throw PublishError(Printable(files[i].name, 4096) + ": signed in blocks of " +
                         std::to_string(signed_.BlockSize) +
                         " bytes, which a file of its size may not be; sign again");
  }
}

// The key the vendor ships: given, or listed in the release itself.
std::string KeyFileOf(const Release& release, const std::string& keyFile) {
  if (!keyFile.empty()) return keyFile;
  const ReleaseEntry* listed = release.Find(kKeyFileName);
  // Empty when no key is given or listed; SignatureReplyFor() then compares entries and expiry but
  // verifies no signature.
  return listed != nullptr ? listed->path : std::string();
}

void CompareEntries(const Release& release, const SignatureEnvelope& envelope) {
  const std::vector<ReleaseEntry>& entries = release.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool same =
        envelope.Format == 2
            ? envelope.Blocks[i] == release.Blocks()[i]
            : ToHex(envelope.Hashes[i].data(), envelope.Hashes[i].size()) == release.Hashes()[i];
    if (!same) NotSigned(entries[i].name);
  }
}

}  // namespace

LoadedSignature LoadSignature(const std::string& signatureFile,
                              const std::vector<FoundFile>& files) {
  LoadedSignature loaded;
  // The limit grows with the number of files found, which is why the walk has to come before this.
  loaded.bytes = ReadEnvelopeFile(signatureFile, MaxEnvelopeSize(files.size()));
  if (!ParseEnvelope(loaded.bytes, loaded.envelope))
    throw PublishError("the signature file holds no signature envelope");
  const size_t count = loaded.envelope.EntryCount();
  if (count != files.size())
    throw PublishError("the signature lists " + std::to_string(count) + " files, the folder " +
                       std::to_string(files.size()) + "; sign again");
  if (loaded.envelope.Format == 2) CheckSignedSizes(loaded.envelope, files);
  return loaded;
}

std::vector<uint32_t> SignedBlockSizes(const SignatureEnvelope& envelope) {
  std::vector<uint32_t> sizes;
  if (envelope.Format != 2) return sizes;
  sizes.reserve(envelope.Blocks.size());
  for (const SignedBlocks& b : envelope.Blocks) sizes.push_back(b.BlockSize);
  return sizes;
}

std::string SignatureReplyFor(const Release& release, const LoadedSignature& signature,
                              const std::string& keyFile) {
  const SignatureEnvelope& envelope = signature.envelope;
  // Comparing entries first lets the error name the file that changed; a failed verification below
  // could only blame the release as a whole.
  CompareEntries(release, envelope);
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  // An envelope whose expiry equals the current second already counts as expired.
  if (envelope.Expiry <= now) throw PublishError("the signature has expired; sign again");
  const std::string key = KeyFileOf(release, keyFile);
  if (!key.empty()) {
    TrustAnchor anchor;
    std::string reason;
    if (!LoadTrustAnchor(key, anchor, reason)) throw PublishError(Printable(key) + ": " + reason);
    // An empty reason means success; other text is the cause of the refusal.
    reason = VerifyRelease(envelope, release.Text(), anchor, now, {}, release.Entries().size());
    if (!reason.empty())
      throw PublishError("the signature does not match this release (" + reason + "); sign again");
  }
  // Sends the file's bytes as they were read, not an envelope serialized again.
  return wire::BlockReply(wire::kCheckOk, signature.bytes);
}

}  // namespace qv::server
