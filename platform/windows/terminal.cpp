/*
 * Tells whether descriptor 0, 1 or 2 is a console and how wide its window is, by asking the
 * console API about the matching standard handle.
 */
#include "platform/terminal.h"

#include <windows.h>

namespace qv {
namespace {

HANDLE StandardHandle(int fd) {
  switch (fd) {
    case 0:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return ::GetStdHandle(STD_ERROR_HANDLE);
    default:
      return nullptr;
  }
}

}  // namespace

// A pipe or a file has no console mode.
bool IsTerminal(int fd) {
  const HANDLE h = StandardHandle(fd);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

int TerminalColumns(int fd) {
  const HANDLE h = StandardHandle(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(h, &info)) {
    // Right is the last visible column, not one past it: Left 0 and Right 119 give 120.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

}  // namespace qv
