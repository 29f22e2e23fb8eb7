#pragma once

#include <array>
#include <cstdint>

namespace qv {

/// A listed file's signed hash: BLAKE2b-256 of its body.
using FileHash = std::array<uint8_t, 32>;

}  // namespace qv
