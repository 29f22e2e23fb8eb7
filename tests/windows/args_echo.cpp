// Writes the arguments after its first one, each ended by a NUL byte and the
// whole ended by kAnswerEnd, to the file its first argument names: what a
// started program was given.
#include <windows.h>

#include <string>

#include "platform/console_process.h"
#include "platform/windows/wide.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = qv::ProgramArguments(argc, argv);
  if (args.empty()) return 2;
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) text += args[i] + '\0';
  // No UTF-8 text holds this byte: the reader knows the answer is whole.
  text += '\xFF';
  const HANDLE h =
      ::CreateFileW(qv::win::SystemPath(args[0]).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  ::CloseHandle(h);
  return ok ? 0 : 1;
}
