/*
 * Converts text between UTF-8, the ANSI code page and UTF-16 by calling the system twice, first
 * for the length and then to fill a string of that size. The path functions build on this: one
 * widens before it rewrites separators, the other drops the prefix before it narrows. They share
 * no state.
 */
#include "platform/windows/wide.h"

#include <windows.h>

#include <climits>

namespace qv::win {

std::wstring Wide(std::string_view utf8) {
  // The API counts in int: a longer text has no UTF-16 form here.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::optional<std::wstring> FromAnsi(std::string_view bytes) {
  // Empty text counts as valid: the API returns 0 for a zero length, which the check below would
  // take for bad bytes.
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring SystemPath(std::string_view path) {
  std::wstring out = Wide(path);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  // "C:\..." only: a relative path keeps the current folder's meaning, and
  // a "\\server\share" or "\\?\" path is left as it is.
  const bool drive = out.size() >= 3 && out[1] == L':' && out[2] == L'\\' &&
                     ((out[0] >= L'A' && out[0] <= L'Z') || (out[0] >= L'a' && out[0] <= L'z'));
  // Needs the slashes turned first, as the system takes a prefixed path literally: C:/a/b becomes
  // \\?\C:\a\b.
  if (drive) out.insert(0, L"\\\\?\\");
  return out;
}

std::string EnginePath(std::wstring_view path) {
  if (path.substr(0, 4) == L"\\\\?\\") path.remove_prefix(4);
  std::string out = Utf8(path);
  // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so none is mistaken for a
  // backslash.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace qv::win
