// Writes the arguments after its first one, each ended by a NUL byte, to the
// file its first argument names: what a started program was given.
#include <windows.h>

#include <string>

#include "platform/console_process.h"
#include "platform/windows/wide.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = qv::ProgramArguments(argc, argv);
  if (args.empty()) return 2;
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) text += args[i] + '\0';
  // Written aside and renamed, so the file appears whole or not at all.
  const std::wstring target = qv::win::SystemPath(args[0]);
  const std::wstring aside = target + L".part";
  const HANDLE h = ::CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  ::CloseHandle(h);
  return ok && ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
