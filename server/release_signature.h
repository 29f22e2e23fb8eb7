// The signature a vendor made offline for a release, checked against the
// folder the server publishes: the server only ever serves a pair that
// belongs together, and never holds the secret key.
#pragma once

#include <string>

namespace qv::server {

class Release;

/// The reply to command 2 for release: status 0, the envelope's length and
/// the envelope read from signatureFile. Raises PublishError when the file
/// cannot be read or parsed, lists other files or other hashes, has expired,
/// or (with a key file: keyFile, or the UpgradeKey.pub the release lists)
/// does not carry a valid signature of exactly this manifest.
std::string SignatureReplyFor(const Release& release, const std::string& signatureFile,
                              const std::string& keyFile);

}  // namespace qv::server
