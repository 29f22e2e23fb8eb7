// One check or run in a program folder, driven the way the window drives the
// engine: the check on the main thread, the run on a thread of its own while
// the main thread carries out the worker's notifications.
#pragma once

#include <memory>
#include <string>

#include "console/exit_code.h"
#include "console/options.h"
#include "console/program_folder.h"
#include "console/reporter.h"

namespace qv {
class StopSignals;
class TQuorvaneUpgrade;
}  // namespace qv

namespace qv::console {

class ConsoleUpdater {
 public:
  ConsoleUpdater(const Options& options, const ProgramFolder& folder, Reporter& reporter,
                 StopSignals& stop);
  ~ConsoleUpdater();

  /// The whole command; the exit code it ends with. Reports Finished.
  ExitCode Execute();

 private:
  ExitCode CheckAndRun();
  ExitCode Check();
  ExitCode RunUpdate();
  /// The stop signal's code when one was taken, else code.
  ExitCode UnlessStopped(ExitCode code) const;
  void Fail(ExitCode code, const std::string& text);
  void InstallNotifications();
  FileProgress Current() const;

  const Options& options_;
  const ProgramFolder& folder_;
  Reporter& reporter_;
  StopSignals& stop_;
  std::unique_ptr<TQuorvaneUpgrade> upgrader_;
  std::vector<std::string> autoRunList_;
  int64_t receivedBefore_ = 0;  // bodies of the files finished in this run
  int updated_ = 0;
};

}  // namespace qv::console
