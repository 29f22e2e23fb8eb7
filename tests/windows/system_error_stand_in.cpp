// The system's texts for its error numbers, standing in for the platform
// library's own until it has them.
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/windows/wide.h"

namespace qv {

std::string SysErrorMessage(int err) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text, n);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n'))
    message.pop_back();
  return message.empty() ? "Unknown error " + std::to_string(err) : win::Utf8(message);
}

int LastSystemError() { return static_cast<int>(::GetLastError()); }

}  // namespace qv
