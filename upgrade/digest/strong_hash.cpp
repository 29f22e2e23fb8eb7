#include "upgrade/digest/strong_hash.h"

#include <openssl/evp.h>

#include <stdexcept>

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

}  // namespace

Sha256Digest Sha256(const void* data, size_t n) {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(data, n, out.data(), &length, Sha256Method(), nullptr) != 1 ||
      length != out.size())
    throw std::runtime_error("SHA-256 failed");
  return out;
}

}  // namespace qv
