// Signing a release on the vendor's machine: the envelope lists, in manifest
// order, every file's hash (format 1) or its size, block size and block root
// (format 2), and carries a signature over them and the manifest.
#pragma once

#include <string>

#include "server/manifest_options.h"
#include "server/release.h"
#include "upgrade/signed/signature.h"

namespace qv::server {

struct VendorKey;

/// The signed envelope of release, in the format it was hashed for.
SignatureEnvelope SignRelease(const Release& release, const VendorKey& key, uint64_t sequence,
                              uint64_t expiry);

/// Signs release with the key file of signing, valid for signing.validDays
/// from now. Raises PublishError when the key cannot be read.
SignatureEnvelope SignWithKeyFile(const Release& release, const SigningSettings& signing);

/// Writes envelope to path, never half. Raises PublishError when it cannot.
void WriteEnvelope(const SignatureEnvelope& envelope, const std::string& path);

/// SignWithKeyFile, then WriteEnvelope to signing.signatureOut.
void WriteSignature(const Release& release, const SigningSettings& signing);

}  // namespace qv::server
