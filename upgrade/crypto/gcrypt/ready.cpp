#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

#include "upgrade/crypto/crypto.h"

namespace qv {
namespace {

// Errors only: its notes (on Windows, one about disk statistics each time
// it gathers randomness) say nothing a user of ours can act on.
void LogErrorsOnly(void*, int level, const char* format, va_list arguments) {
  if (level >= GCRY_LOG_ERROR) std::vfprintf(stderr, format, arguments);
}

}  // namespace

bool CryptoReady() {
  // A function-local static: the first caller starts the library, any
  // other waits for it, as libgcrypt requires of its start-up.
  static const bool ready = [] {
    gcry_set_log_handler(LogErrorsOnly, nullptr);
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
