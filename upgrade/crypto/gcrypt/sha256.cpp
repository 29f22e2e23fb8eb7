/*
 * Forwards the running and one-shot SHA-256 to libgcrypt through DigestState and DigestOf.
 */
#include "upgrade/crypto/crypto.h"
#include "upgrade/crypto/gcrypt/digest_state.h"

namespace qv {

struct Sha256::State {
  DigestState digest{GCRY_MD_SHA256};
};

Sha256::Sha256() : state_(new State) {}
Sha256::~Sha256() = default;
// The moved-from object is left with a null state_, so it can only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t n) { state_->digest.Update(data, n); }
Hash256 Sha256::Final() { return state_->digest.Final(); }
void Sha256::Reset() { state_->digest.Reset(); }

Hash256 Sha256Of(const void* data, size_t n) { return DigestOf(GCRY_MD_SHA256, data, n); }

}  // namespace qv
