// UpgradeKey.seq: what a folder keeps of the signed releases it accepted, so
// that an older one, or another one under the same sequence, is refused.
#pragma once

#include <string>

#include "upgrade/signed/signature.h"

namespace qv {

class IFileSystem;

/// Reads the file at path into accepted: line one the sequence, line two
/// (when present) the release hash in 64 hexadecimal digits. A missing file
/// gives sequence 0 and no hash; a one-line file, written by earlier builds,
/// gives no hash. False, with a reason, when something is at path that
/// cannot be read or does not hold exactly that.
bool ReadSequenceFile(const std::string& path, AcceptedRelease& accepted, std::string& reason);

/// Records accepted (new file, then rename). Raises EFCreateError.
void WriteSequenceFile(IFileSystem& fs, const std::string& path, const AcceptedRelease& accepted);

}  // namespace qv
