/*
 * Tells whether a descriptor is a terminal and its width, 80 when unknown.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace qv {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalColumns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace qv
