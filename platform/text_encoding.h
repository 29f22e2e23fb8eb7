// Texts for output that must be UTF-8: legacy servers send names and
// messages in code page 936, which GB18030 contains.
#pragma once

#include <string>
#include <string_view>

namespace qv {

/// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing
/// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// text decoded as GB18030 into UTF-8; a byte sequence that is not GB18030
/// becomes U+FFFD, so the result is always valid UTF-8.
std::string Gb18030ToUtf8(std::string_view text);

/// text itself when it is UTF-8, otherwise its GB18030 reading.
std::string AsUtf8(std::string_view text);

}  // namespace qv
