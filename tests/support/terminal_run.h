// Runs a program with its standard output and error on a pseudo-terminal,
// as a person at a terminal would see it.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct TerminalResult {
  int status = -1;
  /// Everything written to the terminal (line ends as the terminal sends them).
  std::string screen;
};

/// Runs program to its end on a terminal of columns × 24; every wait is bounded.
TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             int columns);

}  // namespace qv::test
