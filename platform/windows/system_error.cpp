#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/windows/wide.h"

namespace qv {

// The system's text ends with a period and a line break; the messages built
// on it put their own ending, as the POSIX texts have none.
std::string SysErrorMessage(int err) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "System error " + std::to_string(err);
  std::wstring message(text, n);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return win::Utf8(message);
}

int LastSystemError() { return static_cast<int>(::GetLastError()); }

}  // namespace qv
