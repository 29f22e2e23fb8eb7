// Cutting and comparing texts the way stored lists, settings and manifests are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// CR LF, a lone CR and a lone LF each end a line; a NUL byte ends the text;
/// a break at the very end adds no line.
std::vector<std::string> SplitLines(std::string_view text);

/// text without the blanks (spaces and tabs) at either end.
std::string TrimBlanks(std::string_view text);

/// ASCII-only case-insensitive equality, as setting names and hex digests compare.
bool SameTextAscii(const std::string& a, const std::string& b);

}  // namespace qv
