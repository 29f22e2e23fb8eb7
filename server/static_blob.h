// The bytes of a listed file copied into its blob, checked on the way
// against what the envelope signs of it.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "server/release_entry.h"
#include "upgrade/release/signed_blocks.h"

namespace qv::server {

/// Copies entry's file to out through a fixed buffer, taking the root of the
/// bytes copied at the signed block size. Raises PublishError when the file
/// cannot be read or what was copied is not what is signed (the file
/// changed since it was hashed): no updater could take such a blob.
void CopySignedFile(const ReleaseEntry& entry, const SignedBlocks& signedBlocks, IOutputFile& out);

}  // namespace qv::server
