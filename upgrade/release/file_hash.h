#pragma once

#include "upgrade/crypto/hashes.h"

namespace qv {

/// A listed file's signed hash: BLAKE2b-256 of its body.
using FileHash = Hash256;

}  // namespace qv
