// The digest of a local file by the kind a manifest entry is checked with,
// together with what the file system recorded about the file while it was
// read, so that the digest can be remembered for the next check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace qv {

/// MD5 for an ordinary release; BLAKE2b-256 for the files of a signed one;
/// the SHA-256 root of its blocks (digest/block_root.h) for a format-2 one.
enum class DigestKind { Md5, Blake2b256, BlockRoot };

struct FileDigest {
  /// Lowercase hexadecimal; "" when the file could not be opened or read.
  std::string Digest;
  /// The open file's identity before the first read and after the last.
  std::optional<FileIdentity> Before;
  std::optional<FileIdentity> After;
};

/// Reads path once through a fixed buffer, as MD5File does (a file that
/// shrinks ends the digest at its new end). blockSize is the root's, for
/// BlockRoot alone. Never raises.
FileDigest DigestFile(const std::string& path, DigestKind kind, uint32_t blockSize = 0);

}  // namespace qv
