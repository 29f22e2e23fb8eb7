// The signature a vendor made offline for a release, checked against the
// folder the server publishes: the server only ever serves a pair that
// belongs together, and never holds the secret key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/release_walk.h"
#include "upgrade/signed/signature.h"

namespace qv::server {

class Release;

/// A signature file as read, before the folder is hashed.
struct LoadedSignature {
  std::string bytes;
  SignatureEnvelope envelope;
};

/// Reads and parses signatureFile for the files found (sorted as the
/// manifest lists them). Raises PublishError when it cannot be read or
/// parsed, lists another number of files, or (format 2) signs a file of
/// another size or in a block size the file may not be signed in: what can
/// be told before any file is read.
LoadedSignature LoadSignature(const std::string& signatureFile,
                              const std::vector<FoundFile>& files);

/// Per file the block size its root is signed in; empty for format 1.
std::vector<uint32_t> SignedBlockSizes(const SignatureEnvelope& envelope);

/// The reply to command 2 for release: status 0, the envelope's length and
/// the envelope. Raises PublishError when the envelope lists other hashes
/// (format 1) or other roots (format 2) than release took, has expired, or
/// (with a key file: keyFile, or the UpgradeKey.pub the release lists) does
/// not carry a valid signature of exactly this manifest.
std::string SignatureReplyFor(const Release& release, const LoadedSignature& signature,
                              const std::string& keyFile);

}  // namespace qv::server
