/*
 * Builds an envelope from a hashed release, signs it with the vendor key and writes it out.
 * Release::Build() must have run with signing format 1 or 2, since the digests are taken from the
 * release and no file is read again here. WriteSignature() chains the steps; the others can be
 * called singly.
 */
#include "server/release_signing.h"

#include <ctime>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "server/vendor_key.h"
#include "upgrade/crypto/encoding.h"

namespace qv::server {

SignatureEnvelope SignRelease(const Release& release, const VendorKey& key, uint64_t sequence,
                              uint64_t expiry) {
  SignatureEnvelope envelope;
  envelope.Sequence = sequence;
  envelope.Expiry = expiry;
  envelope.Product = key.product;
  envelope.Format = release.SigningFormat();
  if (envelope.Format == 2) envelope.Blocks = release.Blocks();
  if (envelope.Format != 1 && envelope.Format != 2)
    throw PublishError("the release was not hashed for signing");
  // Does nothing for format 2, where Release::Build() leaves Hashes() empty.
  for (const std::string& hex : release.Hashes()) {
    FileHash hash{};
    // Our own digests, so never malformed; signing a hash that is not the
    // file's would ship a release no updater accepts.
    if (!FromHex(hex, hash.data(), hash.size()))
      throw PublishError("a listed file has no BLAKE2b-256 to sign: " + Printable(hex));
    envelope.Hashes.push_back(hash);
  }
  // Signing comes after every field is filled in, because the signature covers the listed entries
  // as well as the manifest text.
  SignEnvelope(envelope, release.Text(), key.secret);
  return envelope;
}

SignatureEnvelope SignWithKeyFile(const Release& release, const SigningSettings& signing) {
  const VendorKey key = LoadVendorKey(signing.keyFile);
  const uint64_t expiry =
      static_cast<uint64_t>(std::time(nullptr)) + static_cast<uint64_t>(signing.validDays) * 86400;
  return SignRelease(release, key, signing.sequence, expiry);
}

void WriteEnvelope(const SignatureEnvelope& envelope, const std::string& path) {
  try {
    // A failure is rethrown as PublishError, so callers handle one type for signing and writing.
    WriteFileAtomicallyPrivately(RealFileSystem(), path, SerializeEnvelope(envelope),
                                 UnderUmask(0644));
  } catch (const Exception& e) {
    throw PublishError(std::string("cannot write the signature: ") + e.what());
  }
}

void WriteSignature(const Release& release, const SigningSettings& signing) {
  WriteEnvelope(SignWithKeyFile(release, signing), signing.signatureOut);
}

}  // namespace qv::server
