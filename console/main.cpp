// quorvane-update: the updater without a screen, for kiosks, servers, CI
// machines, host programs and scripts.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/console_updater.h"
#include "console/json_reporter.h"
#include "console/options.h"
#include "console/program_folder.h"
#include "console/text_reporter.h"
#include "platform/console_process.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "settings/settings.h"

namespace {

// Quiet is tested before the terminal, so --quiet draws no bar even there. Descriptor 1 is
// standard output: redirecting only standard error keeps the bar.
std::unique_ptr<qv::console::Reporter> MakeReporter(const qv::console::Options& options) {
  using qv::console::TextReporter;
  if (options.json) return std::make_unique<qv::console::JsonReporter>(stdout, stderr);
  const bool terminal = qv::IsTerminal(1);
  const auto style = options.quiet ? TextReporter::Style::Quiet
                     : terminal    ? TextReporter::Style::Terminal
                                   : TextReporter::Style::Lines;
  return std::make_unique<TextReporter>(style, stdout, stderr,
                                        terminal ? qv::TerminalColumns(1) : 80);
}

}  // namespace

// Parses the arguments, picks a reporter, finds the folder and hands over to ConsoleUpdater, whose
// code becomes the exit status. Bad usage found before the reporter exists is plain text on
// standard error, even with --json.
int main(int argc, char** argv) {
  // First of all: every thread started later inherits the blocked signals.
  qv::StopSignals stop;
  qv::MainThread::MakeCurrent();
  qv::PrepareConsoleProcess();
  using namespace qv::console;

  const std::vector<std::string> args = qv::ProgramArguments(argc, argv);
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    std::fprintf(stderr, "quorvane-update: %s\nTry 'quorvane-update --help'.\n", error.c_str());
    return ToInt(ExitCode::Usage);
  }
  // Help and version return before a folder is looked for, so they work from anywhere; with both
  // given, help wins.
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quorvane-update %s\n", QV_VERSION);
    return 0;
  }
  const std::unique_ptr<Reporter> reporter = MakeReporter(options);
  const std::string exe = qv::ExecutablePath();
  ProgramFolder folder;
  // A failed lookup still reports Finished, so a --json reader gets its closing event here too.
  if (!FindProgramFolder(options, exe, folder, error)) {
    reporter->Error(ExitCode::Usage, error);
    reporter->Finished(ExitCode::Usage, 0, {});
    return ToInt(ExitCode::Usage);
  }
  if (folder.own) qv::DeleteBackupCopy(exe);
  // The updater keeps references to all four arguments, so they must outlive it; being declared
  // earlier, they are destroyed after it.
  ConsoleUpdater updater(options, folder, *reporter, stop);
  return ToInt(updater.Execute());
}
