// What the console needs to know of where its output goes.
#pragma once

namespace qv {

/// True when fd (1 standard output, 2 standard error) is a terminal or a
/// console: progress is redrawn in place there.
bool IsTerminal(int fd);
/// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns(int fd);

}  // namespace qv
