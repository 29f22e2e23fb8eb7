// SHA-256 from OpenSSL rather than libsodium: with the CPU's SHA
// instructions it hashes delta blocks about 2.3 times as fast as libsodium's
// BLAKE2b, and every reused byte of an old copy is hashed once.
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "upgrade/crypto/crypto.h"

namespace qv {
namespace {

// Fetched once: an implicit fetch on every call takes a lock inside OpenSSL.
const EVP_MD* Sha256Method() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) throw std::runtime_error("OpenSSL offers no SHA-256");
    return fetched;
  }();
  return md;
}

void Check(int status) {
  if (status != 1) throw std::runtime_error("SHA-256 failed");
}

}  // namespace

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(new State) {
  if (!state_->context) throw std::bad_alloc();
  Reset();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Reset() { Check(EVP_DigestInit_ex2(state_->context.get(), Sha256Method(), nullptr)); }

void Sha256::Update(const void* data, size_t n) {
  Check(EVP_DigestUpdate(state_->context.get(), data, n));
}

Hash256 Sha256::Final() {
  Hash256 hash{};
  unsigned int length = 0;
  Check(EVP_DigestFinal_ex(state_->context.get(), hash.data(), &length));
  if (length != hash.size()) throw std::runtime_error("SHA-256 failed");
  Reset();
  return hash;
}

Hash256 Sha256Of(const void* data, size_t n) {
  Hash256 hash{};
  unsigned int length = 0;
  if (EVP_Digest(data, n, hash.data(), &length, Sha256Method(), nullptr) != 1 ||
      length != hash.size())
    throw std::runtime_error("SHA-256 failed");
  return hash;
}

}  // namespace qv
