// What a format-2 release signs about one listed file: its size and the root
// of its blocks (digest/block_root.h), so a body can be checked block by block.
#pragma once

#include <cstdint>

#include "upgrade/crypto/hashes.h"

namespace qv {

struct SignedBlocks {
  uint64_t Size = 0;
  uint32_t BlockSize = 0;
  Hash256 Root{};

  bool operator==(const SignedBlocks&) const = default;
};

}  // namespace qv
