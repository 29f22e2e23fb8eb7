// The one door to cryptography: every hash, signature and key of the updater
// and its tools goes through here, so a build for another system swaps the
// library behind it (QV_CRYPTO_BACKEND) and never a caller.
#pragma once

#include <cstddef>

#include "upgrade/crypto/encoding.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/crypto/signatures.h"

namespace qv {

/// Starts the library once; false when it cannot run, and then nothing
/// signs or verifies. Safe from several threads at once.
bool CryptoReady();

/// Compares n bytes in a time that does not depend on where they differ.
bool ConstantTimeEqual(const void* a, const void* b, size_t n);

}  // namespace qv
