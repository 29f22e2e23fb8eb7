/*
 * Computes 32-byte digests with libgcrypt, as a running state or in one shot. Both ways start the
 * library first and throw if that fails.
 */
#include "upgrade/crypto/gcrypt/digest_state.h"

#include <cstring>
#include <stdexcept>

#include "upgrade/crypto/crypto.h"

namespace qv {
namespace {

void RequireReady() {
  if (!CryptoReady()) throw std::runtime_error("libgcrypt did not start");
}

}  // namespace

DigestState::DigestState(int algorithm) : algorithm_(algorithm) {
  RequireReady();
  if (gcry_md_open(&handle_, algorithm, 0) != 0 || handle_ == nullptr)
    throw std::runtime_error(std::string("libgcrypt offers no ") + gcry_md_algo_name(algorithm));
}

DigestState::~DigestState() { gcry_md_close(handle_); }

Hash256 DigestState::Final() {
  // Exactly 32 bytes are copied below, so the algorithm's digest must not be shorter.
  Hash256 hash{};
  // gcry_md_read finishes the digest; only a reset makes the handle writable again.
  std::memcpy(hash.data(), gcry_md_read(handle_, algorithm_), hash.size());
  Reset();
  return hash;
}

Hash256 DigestOf(int algorithm, const void* data, size_t n) {
  RequireReady();
  Hash256 hash{};
  // Writes the algorithm's whole digest, which must therefore fit the 32 bytes of hash.
  gcry_md_hash_buffer(algorithm, hash.data(), data, n);
  return hash;
}

}  // namespace qv
