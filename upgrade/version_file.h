// The AppVersion file: the version last installed in update mode 1.
#pragma once

#include <string>

namespace qv {

/// The file's first line; "" when the file is missing or holds no line.
/// Raises EFOpenError when it exists but cannot be read.
std::string ReadVersionFile(const std::string& path);

}  // namespace qv
