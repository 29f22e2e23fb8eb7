/*
 * Forwards the running and one-shot BLAKE2b-256 to libgcrypt through DigestState and DigestOf.
 */
#include "upgrade/crypto/crypto.h"
#include "upgrade/crypto/gcrypt/digest_state.h"

namespace qv {

struct Blake2b256::State {
  DigestState digest{GCRY_MD_BLAKE2B_256};
};

Blake2b256::Blake2b256() : state_(new State) {}
// Defaulted here rather than in the header because unique_ptr can delete State only where it is a
// complete type.
Blake2b256::~Blake2b256() = default;
Blake2b256::Blake2b256(Blake2b256&&) noexcept = default;
Blake2b256& Blake2b256::operator=(Blake2b256&&) noexcept = default;

void Blake2b256::Update(const void* data, size_t n) { state_->digest.Update(data, n); }
Hash256 Blake2b256::Final() { return state_->digest.Final(); }
void Blake2b256::Reset() { state_->digest.Reset(); }

Hash256 Blake2b256Of(const void* data, size_t n) { return DigestOf(GCRY_MD_BLAKE2B_256, data, n); }

}  // namespace qv
