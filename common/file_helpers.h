// Small file and text helpers the manifest comparison rests on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// Size of a file in bytes; raises EFOpenError when it cannot be opened.
int64_t GetFileSize64(const std::string& fileName);

/// text cut at every occurrence of separator, in order; "" gives no pieces,
/// and an empty separator is never found.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator);

}  // namespace qv
