#include <gcrypt.h>

#include "upgrade/crypto/crypto.h"

namespace qv {

bool CryptoReady() {
  // A function-local static: the first caller starts the library, any
  // other waits for it, as libgcrypt requires of its start-up.
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // Secret keys reach us in the caller's memory already: a locked pool
    // would guard only libgcrypt's short-lived copies of them.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0;
  }();
  return ready;
}

bool ConstantTimeEqual(const void* a, const void* b, size_t n) {
  // Every byte is read whatever the earlier ones held: volatile keeps the
  // compiler from stopping at the first difference.
  const volatile unsigned char* x = static_cast<const unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char difference = 0;
  for (size_t i = 0; i < n; ++i) difference |= x[i] ^ y[i];
  return difference == 0;
}

}  // namespace qv
