// One-line texts fitted to a width in a font, "…" standing for what is cut,
// as the Qt window elides its labels.
#pragma once

#include <windows.h>

#include <string>

namespace qv::win32 {

enum class ElideMode { Right, Middle };

/// Width of text in the font selected into dc, in pixels.
int TextWidth(HDC dc, const std::wstring& text);
/// text itself when it fits into maxWidth, else the longest elided form that
/// does (never splitting a surrogate pair).
std::wstring Elide(HDC dc, const std::wstring& text, int maxWidth, ElideMode mode);

}  // namespace qv::win32
