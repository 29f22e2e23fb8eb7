// UTF-8, as the engine holds every text and path, to and from the UTF-16
// Windows' own API takes (and the ANSI code page that names from servers
// and settings files come in), for this folder's implementations and the
// Win32 window, which shows the engine's texts through the same API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::win {

/// UTF-16 of UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

/// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

/// UTF-16 of text in the ANSI code page; nothing when the bytes are not
/// text of that code page.
std::optional<std::wstring> FromAnsi(std::string_view bytes);

/// The system's form of an engine path: "/" becomes "\", and an absolute
/// path gets the "\\?\" prefix so that no length limit and no name rewriting
/// (a trailing dot or blank dropped, a device name taken) applies.
std::wstring SystemPath(std::string_view path);

/// The engine's form of a path the system gave: "\" becomes "/", and a
/// "\\?\" prefix goes.
std::string EnginePath(std::wstring_view path);

}  // namespace qv::win
