// The AppVersion file: the version last installed in update mode 1.
#pragma once

#include <string>

namespace qv {

/// The file's first line; "" when the file is missing or holds no line.
/// Raises EFOpenError when it exists but cannot be read.
std::string ReadVersionFile(const std::string& path);

}  // namespace qv

namespace qv {

class IFileSystem;

/// Replaces the file with version followed by CR LF (nothing at all for an
/// empty version): a new file beside it, then one rename, so it is never
/// left half-written. Raises EFCreateError when it cannot be written.
void WriteVersionFile(IFileSystem& fs, const std::string& path, const std::string& version);

}  // namespace qv
