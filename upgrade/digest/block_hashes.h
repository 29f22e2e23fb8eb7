// The SHA-256 of each of a run of whole blocks of an open file, read by
// position, so that several threads can hash other runs of the same file at
// once through one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/input_file.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/digest/file_digest.h"

namespace qv {

/// Blocks [first, first + out.size()) of a file of fileSize bytes cut into
/// blocks of blockSize (an empty file is one empty block, see
/// block_root.h), read through buffer, their hashes into out. False when a
/// read fails or the file ends early: it shrank while read.
bool HashBlocksAt(InputFile& file, uint64_t fileSize, uint32_t blockSize, uint64_t first,
                  std::span<Hash256> out, std::span<uint8_t> buffer);

/// The block root of a file opened as before says, in blocks of blockSize
/// (not 0), read through buffer: as DigestFile gives it, except that a file
/// that ends early has no digest.
FileDigest RootOfOpenFile(InputFile& file, const FileIdentity& before, uint32_t blockSize,
                          std::span<uint8_t> buffer);

}  // namespace qv
