// Signed releases: a vendor's key file beside the program turns them on, and
// then every manifest must come with an envelope that the vendor signed
// offline, naming the product, an expiry, a growing sequence and, for every
// listed file, its hash (format 1) or its size and block root (format 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/crypto/signatures.h"
#include "upgrade/release/file_hash.h"
#include "upgrade/release/signed_blocks.h"
#include "upgrade/release/state_files.h"

namespace qv {

/// What the key file holds: the product its releases must name and one or
/// two keys (two during a key change; either may sign).
struct TrustAnchor {
  std::string Product;
  std::vector<PublicKey> Keys;
};

/// Reads a key file: first line the product, then one or two lines of
/// base64 keys. False, with a short reason, when it cannot be read or parsed.
bool LoadTrustAnchor(const std::string& path, TrustAnchor& anchor, std::string& reason);
/// The key file's text for an anchor.
std::string FormatTrustAnchor(const TrustAnchor& anchor);

/// The signed facts about one release. On the wire (big-endian): format byte
/// (1 or 2), sequence (8), expiry (8, seconds since 1970 UTC), product
/// (2-byte length, bytes), file count (4) and one entry per file, then the
/// signature. An entry of format 1 is the file's BLAKE2b-256 (32); one of
/// format 2 its size (8), block size (4) and block root (32).
struct SignatureEnvelope {
  uint8_t Format = 1;
  uint64_t Sequence = 0;
  uint64_t Expiry = 0;
  std::string Product;
  std::vector<FileHash> Hashes;      // format 1
  std::vector<SignedBlocks> Blocks;  // format 2
  Signature Sig{};

  /// The number of file entries the envelope's format carries.
  size_t EntryCount() const { return Format == 2 ? Blocks.size() : Hashes.size(); }
};

/// The envelope's bytes before the signature.
std::string EnvelopeBody(const SignatureEnvelope& envelope);
/// The whole envelope as it travels.
std::string SerializeEnvelope(const SignatureEnvelope& envelope);
/// Parses exactly: false when anything is missing, malformed or left over.
/// Never allocates more than the bytes given can fill.
bool ParseEnvelope(std::string_view bytes, SignatureEnvelope& envelope);
/// What the signature covers: a fixed context text, a zero byte, the
/// envelope's bytes before the signature, and the exact manifest bytes.
std::string SignedMessage(const SignatureEnvelope& envelope, std::string_view manifest);

/// Signs envelope (its Sig is set) for manifest.
void SignEnvelope(SignatureEnvelope& envelope, std::string_view manifest, const SecretKey& key);

/// What a folder has accepted so far: the highest sequence, and the release
/// accepted under it (unknown for a folder that earlier builds kept).
struct AcceptedRelease {
  uint64_t Sequence = 0;
  std::optional<FileHash> Release;
};

/// Names one release: BLAKE2b-256 of its manifest bytes and its signed file
/// hashes (format 1), or of a tag, the manifest bytes and every entry's
/// size, block size and root (format 2). The expiry is left out, so a
/// re-signing of the same release with a later one stays the same release;
/// a change of format does not.
FileHash ReleaseHash(const SignatureEnvelope& envelope, std::string_view manifest);

/// "" when the release may be used, else the reason it may not: "bad
/// signature", "other product", "expired" or "rolled back" (an older
/// sequence, or another release under the accepted one). A format-2 entry
/// whose block size its file may not be signed in is a bad signature.
std::string VerifyRelease(const SignatureEnvelope& envelope, std::string_view manifest,
                          const TrustAnchor& anchor, uint64_t now, const AcceptedRelease& accepted,
                          size_t entryCount);

/// The largest envelope a manifest of that many entries can have.
size_t MaxEnvelopeSize(size_t entryCount);

/// The number of file entries a manifest lists (its lines after the header).
size_t ManifestEntryCount(std::string_view manifest);

/// BLAKE2b-256 of bytes, for the release tools.
FileHash HashBytes(std::string_view bytes);

}  // namespace qv
