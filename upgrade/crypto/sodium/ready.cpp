#include <sodium.h>

#include "upgrade/crypto/crypto.h"

namespace qv {

bool CryptoReady() {
  // Also picks the fastest BLAKE2b for this CPU: without it libsodium keeps
  // its portable one.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ConstantTimeEqual(const void* a, const void* b, size_t n) {
  return sodium_memcmp(a, b, n) == 0;
}

}  // namespace qv
