// Ed25519 detached signatures, from whichever back end the build chose.
// Which signatures verify is our rule, not a library's: see "Which
// signatures are accepted" in docs/signed_releases.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>;  // the seed, then the public half
using Signature = std::array<uint8_t, 64>;  // R, then S

struct Ed25519KeyPair {
  PublicKey Public{};
  SecretKey Secret{};
};

/// True only for a signature by key over exactly these n bytes, under the
/// strict rule: S below the group order, R and the key of no small order,
/// the key in its one canonical encoding. False too when the library did
/// not start.
bool Ed25519Verify(const Signature& signature, const void* message, size_t n, const PublicKey& key);
Signature Ed25519Sign(const void* message, size_t n, const SecretKey& key);
/// A fresh pair from the system's random source.
Ed25519KeyPair Ed25519NewKeyPair();
PublicKey Ed25519PublicOf(const SecretKey& key);

}  // namespace qv
