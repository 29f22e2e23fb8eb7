// The window's texts are UTF-8; the Win32 calls take UTF-16.
#pragma once

#include <string>

namespace qv::win32 {

/// Bytes that are no UTF-8 become U+FFFD.
std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);

}  // namespace qv::win32
