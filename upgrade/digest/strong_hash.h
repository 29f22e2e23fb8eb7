// The one door to the cryptographic hash of block deltas: a build for another
// system swaps the library behind it, never its callers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

using Sha256Digest = std::array<uint8_t, 32>;

/// SHA-256 of n bytes. Safe to call from several threads at once.
Sha256Digest Sha256(const void* data, size_t n);

}  // namespace qv
