/*
 * Converts between UTF-8 and UTF-16 with two Win32 calls each way: the first, given no buffer,
 * returns the length needed, and the second fills a string of that size.
 */
#include "app/win32/utf16.h"

#include <windows.h>

#include <climits>

namespace qv::win32 {

std::wstring Utf16(const std::string& utf8) {
  // The call takes an int length and fails on zero, so empty or oversized input gives an empty
  // string.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int n = static_cast<int>(utf8.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, wide.data(), count);
  return wide;
}

std::string Utf8(const std::wstring& utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int n = static_cast<int>(utf16.size());
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), n, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string bytes(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), n, bytes.data(), count, nullptr, nullptr);
  return bytes;
}

}  // namespace qv::win32
