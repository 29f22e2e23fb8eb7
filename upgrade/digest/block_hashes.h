// The SHA-256 of each of a run of whole blocks of an open file, read by
// position, so that several threads can hash other runs of the same file at
// once through one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/input_file.h"
#include "upgrade/crypto/hashes.h"

namespace qv {

/// Blocks [first, first + out.size()) of a file of fileSize bytes cut into
/// blocks of blockSize (an empty file is one empty block, see
/// block_root.h), read through buffer, their hashes into out. False when a
/// read fails or the file ends early: it shrank while read.
bool HashBlocksAt(InputFile& file, uint64_t fileSize, uint32_t blockSize, uint64_t first,
                  std::span<Hash256> out, std::span<uint8_t> buffer);

}  // namespace qv
