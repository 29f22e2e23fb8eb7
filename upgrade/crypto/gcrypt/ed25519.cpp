// Ed25519 through libgcrypt's public-key calls, the keys and signatures
// passed as s-expressions of their raw 32-byte encodings. A secret key is
// the seed ("d") then the public half, as libsodium lays it out.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "upgrade/crypto/crypto.h"
#include "upgrade/crypto/gcrypt/ed25519_rule.h"

namespace qv {
namespace {

struct FreeSexp {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, FreeSexp>;

struct FreeContext {
  void operator()(gcry_ctx_t context) const { gcry_ctx_release(context); }
};
using Context = std::unique_ptr<gcry_context, FreeContext>;

struct FreeMpi {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, FreeMpi>;

constexpr int kHalf = 32;

// A null result when the library refuses the template or runs out of memory.
template <typename... Args>
Sexp Build(const char* format, Args... args) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, args...) != 0) return nullptr;
  return Sexp(sexp);
}

// The message as it is signed: EdDSA hashes it whole with SHA-512 itself.
Sexp MessageOf(const void* message, size_t n) {
  return Build("(data(flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(n), message);
}

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Ed25519 with libgcrypt: ") + what);
}

// The 32 bytes under name in a signature libgcrypt made.
void CopyPart(gcry_sexp_t signature, const char* name, uint8_t* out) {
  const Sexp part(gcry_sexp_find_token(signature, name, 0));
  size_t length = 0;
  const char* data = part ? gcry_sexp_nth_data(part.get(), 1, &length) : nullptr;
  Require(data != nullptr && length == kHalf, "a signature of unexpected form");
  std::memcpy(out, data, kHalf);
}

}  // namespace

bool Ed25519Verify(const Signature& signature, const void* message, size_t n,
                   const PublicKey& key) {
  if (!CryptoReady() || !PassesEd25519Rule(signature, key)) return false;
  // The message is not bounded by int at the s-expression: refuse what would not fit.
  if (n > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  const Sexp publicKey =
      Build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", kHalf, key.data());
  const Sexp data = MessageOf(message, n);
  const Sexp value = Build("(sig-val(eddsa(r %b)(s %b)))", kHalf, signature.data(), kHalf,
                           signature.data() + kHalf);
  return publicKey && data && value &&
         gcry_pk_verify(value.get(), data.get(), publicKey.get()) == 0;
}

Signature Ed25519Sign(const void* message, size_t n, const SecretKey& key) {
  Require(CryptoReady(), "the library did not start");
  Require(n <= static_cast<size_t>(std::numeric_limits<int>::max()), "a message over 2 GiB");
  // The public half as given, as libsodium takes it: no second scalar
  // multiplication to find it again.
  const Sexp secretKey = Build("(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))", kHalf,
                               key.data() + kHalf, kHalf, key.data());
  const Sexp data = MessageOf(message, n);
  Require(secretKey && data, "no memory");
  gcry_sexp_t made = nullptr;
  Require(gcry_pk_sign(&made, data.get(), secretKey.get()) == 0 && made != nullptr,
          "signing failed");
  const Sexp signed_(made);
  Signature signature{};
  CopyPart(signed_.get(), "r", signature.data());
  CopyPart(signed_.get(), "s", signature.data() + kHalf);
  return signature;
}

Ed25519KeyPair Ed25519NewKeyPair() {
  Require(CryptoReady(), "the library did not start");
  Ed25519KeyPair pair;
  gcry_randomize(pair.Secret.data(), kHalf, GCRY_VERY_STRONG_RANDOM);
  // The public key of a seed alone: the curve context works it out on request.
  const Sexp seed =
      Build("(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", kHalf, pair.Secret.data());
  Require(seed != nullptr, "no memory");
  gcry_ctx_t made = nullptr;
  Require(gcry_mpi_ec_new(&made, seed.get(), nullptr) == 0, "no curve context");
  const Context context(made);
  const Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", context.get(), 1));
  unsigned int bits = 0;
  const void* encoded = q ? gcry_mpi_get_opaque(q.get(), &bits) : nullptr;
  Require(encoded != nullptr && bits == kHalf * 8, "no public key");
  std::memcpy(pair.Public.data(), encoded, kHalf);
  std::copy(pair.Public.begin(), pair.Public.end(), pair.Secret.begin() + kHalf);
  return pair;
}

PublicKey Ed25519PublicOf(const SecretKey& key) {
  // The half the key carries, as libsodium gives it back.
  PublicKey pub{};
  std::copy(key.begin() + kHalf, key.end(), pub.begin());
  return pub;
}

}  // namespace qv
