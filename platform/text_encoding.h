// Texts for people, which are UTF-8 inside the program. Servers send names
// and messages in the code page of their clients' systems: code page 936 for
// Chinese ones, which GB18030 contains.
#pragma once

#include <string>
#include <string_view>

namespace qv {

/// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing
/// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// text decoded into UTF-8 from this system's code page for such texts:
/// GB18030 on Linux, the ANSI code page on Windows. A byte sequence that is
/// not text of it becomes U+FFFD, so the result is always valid UTF-8.
std::string CodePageToUtf8(std::string_view text);

/// text itself when it is UTF-8, otherwise its code page reading.
std::string AsUtf8(std::string_view text);

/// A listed name as people read it: the name its file has on this system
/// (its ANSI code page reading on Windows); AsUtf8 on Linux, whose names
/// are bytes.
std::string NameAsUtf8(std::string_view name);

}  // namespace qv
