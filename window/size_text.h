// The size column of the file list.
#pragma once

#include <cstdint>
#include <string>

namespace qv::window {

/// "%.n KB" of a file size: kilobytes rounded half up, at least 1, with
/// separator (the locale's, possibly empty) between groups of three digits.
std::string SizeText(int64_t fileSize, const std::string& separator);

}  // namespace qv::window
