// The console's command line: a command word, "--" options, and the
// -Key=value settings the window takes too.
#pragma once

#include <string>
#include <vector>

namespace qv::console {

enum class Command { None, Check, Run };

struct Options {
  Command command = Command::None;
  /// The program folder to act on; empty for the executable's own.
  std::string folder;
  bool json = false;
  bool quiet = false;
  bool noAutorun = false;
  bool help = false;
  bool version = false;
  /// Every argument starting with a single "-", for the settings rules:
  /// any of them selects command-line mode, as in the window.
  std::vector<std::string> settingsArgs;
};

/// False, with a message, on bad usage. --help and --version need no command.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

/// What --help prints.
std::string UsageText();

}  // namespace qv::console
