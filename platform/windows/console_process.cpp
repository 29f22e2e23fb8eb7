#include "platform/console_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// These rest on windows.h.
#include <shellapi.h>

#include <cstdio>

#include "platform/windows/wide.h"

namespace qv {
namespace {

// The progress line is redrawn with escape codes, which a console reads
// only when asked to.
void EnableEscapeCodes(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
    ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

// Output is bytes, as on Linux: a "\n" stays one byte, so scripts read the
// same lines and JSON from both systems.
void PrepareConsoleProcess() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
  EnableEscapeCodes(STD_OUTPUT_HANDLE);
  EnableEscapeCodes(STD_ERROR_HANDLE);
}

// main's argv is in the ANSI code page, which cannot hold every name: the
// wide command line is read again.
std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win::Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace qv
