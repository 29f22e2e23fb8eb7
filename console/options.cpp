/*
 * Sorts command-line arguments by their leading dashes: "--" goes to LongOption, a single "-" is
 * stored unread for the settings rules, and a bare word must be the command. Parsing stops at the
 * first bad argument with a message in error. Checks that need the whole line, such as a missing
 * command, come after the loop. UsageText fills this system's file names into the help text.
 */
#include "console/options.h"

#include <utility>

#include "platform/paths.h"
#include "settings/upgrade_settings.h"

namespace qv::console {
namespace {

// Searching backwards from position 0 can match only at the start, so the rest of s is not
// scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One "--" option; i moves past a value given as the next argument.
bool LongOption(const std::vector<std::string>& args, size_t& i, Options& out, std::string& error) {
  const std::string& arg = args[i];
  // The assignment yields true, so one statement sets the flag and returns success.
  if (arg == "--json") return out.json = true;
  if (arg == "--quiet") return out.quiet = true;
  if (arg == "--no-autorun") return out.noAutorun = true;
  if (arg == "--help") return out.help = true;
  if (arg == "--version") return out.version = true;
  if (arg == "--folder" || StartsWith(arg, "--folder=")) {
    if (arg == "--folder") {
      if (i + 1 >= args.size()) {
        error = "--folder needs a folder";
        return false;
      }
      // Taken as it stands, even when it looks like an option: "--folder --json" names a folder
      // "--json".
      out.folder = args[++i];
    } else {
      // Nine is the length of "--folder=". With nothing after it the folder is empty and refused
      // below, since an empty folder would mean the executable's own.
      out.folder = arg.substr(9);
    }
    if (out.folder.empty()) {
      error = "--folder needs a folder";
      return false;
    }
    return true;
  }
  error = "unknown option " + arg;
  return false;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
  // Clears what an earlier call left. After a failure, out holds whatever was read before the bad
  // argument.
  out = Options{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The longer prefix has to be tested first, because "--json" starts with "-" as well.
    if (StartsWith(arg, "--")) {
      if (!LongOption(args, i, out, error)) return false;
    } else if (StartsWith(arg, "-")) {
      out.settingsArgs.push_back(arg);
    } else if (arg == "check" || arg == "run") {
      // A second command is refused even when it repeats the first.
      if (out.command != Command::None) {
        error = "more than one command";
        return false;
      }
      out.command = arg == "check" ? Command::Check : Command::Run;
    } else {
      error = "unknown command " + arg;
      return false;
    }
  }
  // Skips only the checks below: an unknown option beside --help has already failed in the loop.
  if (out.help || out.version) return true;
  if (out.command == Command::None) {
    error = "no command: check or run";
    return false;
  }
  if (out.json && out.quiet) {
    error = "--json and --quiet exclude each other";
    return false;
  }
  return true;
}

// The loop at the end replaces each {ini} and {window}. Every search starts again at the
// beginning, so a name must not contain its own mark, or the loop would not end.
std::string UsageText() {
  std::string text = R"(Usage: quorvane-update check|run [options] [-Key=value ...]

Keeps a program folder up to date from its update server, with the same
settings and rules as the QuorvaneUpgrade window.

Commands:
  check              say what is pending; writes no host file
  run                check, then update what is pending

Options:
  --folder DIR       the program folder (default: this program's folder,
                     which must hold {ini} or {window})
  --json             one JSON event per line on standard output
  --quiet            print nothing but errors
  --no-autorun       do not start the AutoRunApps programs after a run
  --help             this text
  --version          the version

Settings come from -Key=value arguments (AppName, ServerHost, ServerPort,
UpdateUrl, AutoRunApps, ReadTimeout, ...) when any is given, else from {ini}
in the program folder, never from both.

Exit codes:
  0 up to date, 10 updated, 20 updates pending (check),
  30 the server could not be reached or talked to, 40 the release was refused,
  50 a file could not be written, 2 bad usage or settings,
  75 another run holds the folder, 130 / 143 stopped by SIGINT / SIGTERM
)";
  // The window's names as this system has them.
  for (const auto& [mark, name] :
       {std::pair<std::string, std::string>{"{ini}", FileNameOf(WindowIniFileName(""))},
        {"{window}", ProgramFileName("QuorvaneUpgrade")}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), name);
  return text;
}

}  // namespace qv::console
