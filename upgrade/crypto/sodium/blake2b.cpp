/*
 * Computes BLAKE2b-256 with libsodium, as a running state or in one shot, calling CryptoReady
 * before the first hash.
 */
#include <sodium.h>

#include "upgrade/crypto/crypto.h"

namespace qv {

struct Blake2b256::State {
  crypto_generichash_state sodium;
};

Blake2b256::Blake2b256() : state_(new State) {
  CryptoReady();
  Reset();
}

Blake2b256::~Blake2b256() = default;
Blake2b256::Blake2b256(Blake2b256&&) noexcept = default;
Blake2b256& Blake2b256::operator=(Blake2b256&&) noexcept = default;

// BLAKE2b mixes the digest length into its starting state, so the length given here and the one
// asked for in Final must agree.
void Blake2b256::Reset() { crypto_generichash_init(&state_->sodium, nullptr, 0, sizeof(Hash256)); }

void Blake2b256::Update(const void* data, size_t n) {
  crypto_generichash_update(&state_->sodium, static_cast<const unsigned char*>(data), n);
}

Hash256 Blake2b256::Final() {
  Hash256 hash{};
  crypto_generichash_final(&state_->sodium, hash.data(), hash.size());
  // A finalized libsodium state takes no more data until it is initialized again.
  Reset();
  return hash;
}

Hash256 Blake2b256Of(const void* data, size_t n) {
  CryptoReady();
  Hash256 hash{};
  crypto_generichash(hash.data(), hash.size(), static_cast<const unsigned char*>(data), n, nullptr,
                     0);
  return hash;
}

}  // namespace qv
