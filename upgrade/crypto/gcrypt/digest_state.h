// A running libgcrypt digest of 32 bytes, the one state behind both
// Blake2b256 and Sha256.
#pragma once

#include <gcrypt.h>

#include "upgrade/crypto/hashes.h"

namespace qv {

class DigestState {
 public:
  /// algorithm gives 32-byte digests; throws when the library cannot start.
  explicit DigestState(int algorithm);
  ~DigestState();
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;

  void Update(const void* data, size_t n) { gcry_md_write(handle_, data, n); }
  /// The digest so far; the state starts anew.
  Hash256 Final();
  void Reset() { gcry_md_reset(handle_); }

 private:
  gcry_md_hd_t handle_ = nullptr;
  int algorithm_;
};

/// One-shot digest of 32 bytes; throws when the library cannot start.
Hash256 DigestOf(int algorithm, const void* data, size_t n);

}  // namespace qv
