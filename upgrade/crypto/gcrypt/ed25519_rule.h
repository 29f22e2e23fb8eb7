// The checks of our Ed25519 rule that libgcrypt's verifier leaves out (it
// takes S at or above the group order, and R or a key of small order), made
// on the bytes before the library sees them. The rule itself: "Which
// signatures are accepted" in docs/signed_releases.md.
#pragma once

#include "upgrade/crypto/signatures.h"

namespace qv {

/// False for a signature or key that our rule refuses whatever the message:
/// S not below the group order, R of small order in any encoding, the key
/// of small order or not in its canonical encoding.
bool PassesEd25519Rule(const Signature& signature, const PublicKey& key);

}  // namespace qv
