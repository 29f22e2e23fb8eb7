// libsodium's verifier (1.0.18, built without ED25519_COMPAT) already holds
// our rule: it refuses S at or above the group order, an R or a key among
// the small-order points (in any of their encodings), and a key not in its
// canonical encoding, then compares the encoding of [S]B - [k]A with R.
#include <sodium.h>

#include "upgrade/crypto/crypto.h"

namespace qv {

bool Ed25519Verify(const Signature& signature, const void* message, size_t n,
                   const PublicKey& key) {
  return CryptoReady() &&
         crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(message),
                                     n, key.data()) == 0;
}

Signature Ed25519Sign(const void* message, size_t n, const SecretKey& key) {
  CryptoReady();
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, static_cast<const unsigned char*>(message), n,
                       key.data());
  return signature;
}

Ed25519KeyPair Ed25519NewKeyPair() {
  CryptoReady();
  Ed25519KeyPair pair;
  crypto_sign_keypair(pair.Public.data(), pair.Secret.data());
  return pair;
}

PublicKey Ed25519PublicOf(const SecretKey& key) {
  PublicKey pub{};
  crypto_sign_ed25519_sk_to_pk(pub.data(), key.data());
  return pub;
}

}  // namespace qv
