/*
 * Carries out one check or update for the console and turns its outcome into an exit code. Execute
 * calls CheckAndRun, which locks the folder, reads the settings, builds the engine and checks, and
 * goes on to RunUpdate only when files are pending and the command is Run. Errors go to the
 * reporter where they are noticed, and Execute reports the end once. The stop action holds a bare
 * pointer to the engine, so it is set after the engine exists and cleared before the engine goes.
 */
#include "console/console_updater.h"

#include <cmath>
#include <csignal>

#include "common/error_message.h"
#include "console/auto_run.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/main_thread.h"
#include "platform/stop_signals.h"
#include "settings/upgrade_settings.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::console {
namespace {

// The application name when the settings file names none, as in the window.
constexpr const char* kDefaultAppName = "QuorvaneUpgrade";

}  // namespace

ConsoleUpdater::ConsoleUpdater(const Options& options, const ProgramFolder& folder,
                               Reporter& reporter, StopSignals& stop)
    : options_(options), folder_(folder), reporter_(reporter), stop_(stop) {}

ConsoleUpdater::~ConsoleUpdater() {
  stop_.SetAction(nullptr);  // nothing may reach the engine once it goes
  upgrader_.reset();
}

ExitCode ConsoleUpdater::Execute() {
  const ExitCode code = CheckAndRun();
  stop_.SetAction(nullptr);
  RunBytes bytes;
  // There is no engine when the folder could not be locked or the engine could not be built; the
  // byte counts then keep their defaults.
  if (upgrader_) {
    bytes.wire = static_cast<int64_t>(upgrader_->BytesReceived);
    bytes.reused = static_cast<int64_t>(upgrader_->BytesReused);
  }
  reporter_.Finished(code, updated_, bytes);
  return code;
}

void ConsoleUpdater::Fail(ExitCode code, const std::string& text) { reporter_.Error(code, text); }

// Gives the code back when no signal has come; otherwise reports the stop and returns the signal's
// own code. Callers that have already seen a signal pass a code that is not used.
ExitCode ConsoleUpdater::UnlessStopped(ExitCode code) const {
  const int sig = stop_.Received();
  if (sig == 0) return code;
  const ExitCode stopped = ExitCodeOfSignal(sig);
  reporter_.Error(stopped, sig == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT");
  return stopped;
}

ExitCode ConsoleUpdater::CheckAndRun() {
  // Lives until this function returns, so one lock covers the check, the update and the start of
  // the host's programs.
  const FolderLock lock(folder_.path);
  if (lock.state() == FolderLock::State::HeldElsewhere) {
    Fail(ExitCode::FolderBusy, "another update is running in " + folder_.path);
    return ExitCode::FolderBusy;
  }
  if (lock.state() == FolderLock::State::Failed) {
    Fail(ExitCode::Usage, "cannot lock " + folder_.path + ": " + SysErrorMessage(lock.Error()));
    return ExitCode::Usage;
  }
  const UpgradeSettings settings =
      ReadUpgradeSettings(options_.settingsArgs, folder_.iniFileName, kDefaultAppName);
  autoRunList_ = settings.AutoRunList;
  try {
    upgrader_ = MakeUpgrader(settings, folder_.path);
  } catch (const std::exception& e) {
    const ExitCode code = ExitCodeOf(std::current_exception());
    Fail(code, e.what());
    return code;
  }
  // A stop closes the connection, so a check under way fails at once, and
  // ends a run: under way, or before its first file; nothing more is put
  // in place.
  TQuorvaneUpgrade* upgrader = upgrader_.get();
  stop_.SetAction([upgrader] { upgrader->Stop(); });
  const ExitCode checked = Check();
  // For any command but Run, Pending is itself the final exit code.
  if (checked != ExitCode::Pending || options_.command != Command::Run) return checked;
  return RunUpdate();
}

ExitCode ConsoleUpdater::Check() {
  bool succeeded = false;
  try {
    succeeded = upgrader_->CheckForUpdates();
  } catch (const std::exception& e) {
    // A stop makes the check fail: the stop is what is reported.
    if (stop_.Received() != 0) return UnlessStopped(ExitCode::Network);
    const ExitCode code = ExitCodeOf(std::current_exception());
    Fail(code, e.what());
    return code;
  }
  // A stop outranks even a check that succeeded, so no update starts after it.
  if (stop_.Received() != 0) return UnlessStopped(ExitCode::UpToDate);
  if (!succeeded) {
    const ExitCode code = ExitCodeOf(upgrader_->Failure);
    Fail(code, upgrader_->ErrorText);
    return code;
  }
  std::vector<PendingEntry> pending;
  for (const TPendingFile& file : upgrader_->PendingFiles)
    pending.push_back({file.Object->FileName, file.Object->FileSize});
  reporter_.Checked(pending);
  return upgrader_->PendingCount > 0 ? ExitCode::Pending : ExitCode::UpToDate;
}

// Needs CurrentIndex to be a valid index into PendingFiles, so it is called only from the engine's
// file notifications.
FileProgress ConsoleUpdater::Current() const {
  const TQuorvaneUpgrade& u = *upgrader_;
  FileProgress p;
  p.index = u.CurrentIndex;
  p.count = u.PendingCount;
  p.name = u.CurrentName;
  p.total = u.PendingFiles[static_cast<size_t>(u.CurrentIndex)].Object->FileSize;
  // A Progress of 0.25 on a file of 1000 bytes gives 250 done; with 4000 from earlier files,
  // received becomes 4250. These are shares of manifest sizes, while the byte counts in Execute
  // come from the engine.
  p.done = std::llround(static_cast<double>(u.Progress * static_cast<long double>(p.total)));
  p.received = receivedBefore_ + p.done;
  return p;
}

void ConsoleUpdater::InstallNotifications() {
  upgrader_->OnFileStarted = [this](TQuorvaneUpgrade&) { reporter_.FileStarted(Current()); };
  upgrader_->OnProgressChanged = [this](TQuorvaneUpgrade&) { reporter_.Progress(Current()); };
  upgrader_->OnFileFinished = [this](TQuorvaneUpgrade&) {
    FileProgress p = Current();
    p.done = p.total;
    p.received = receivedBefore_ + p.total;
    reporter_.FileFinished(p);
    // Added only after Current has read the old sum; adding it earlier would count this file twice
    // in the report.
    receivedBefore_ += p.total;
    ++updated_;
  };
}

ExitCode ConsoleUpdater::RunUpdate() {
  InstallNotifications();
  // Recorded as the window records it; the update goes on when it fails.
  bool recorded = true;
  try {
    WriteIsUpgrade(folder_.iniFileName, true, RealFileSystem());
  } catch (const std::exception& e) {
    Fail(ExitCode::LocalWrite, e.what());
    recorded = false;
  }
  bool succeeded = false;
  // The lambda writes succeeded through a reference and the value is read right after, so the call
  // must not return before RunAndWait has.
  MainThread::RunAside([this, &succeeded] { succeeded = upgrader_->RunAndWait(); });
  // Stopped: the host's programs are not started on the way out.
  if (stop_.Received() != 0) return UnlessStopped(ExitCode::UpToDate);
  ExitCode code = ExitCode::Updated;
  if (succeeded) {
    // The files are in place, but the failed record, already reported above, still decides the
    // exit code. When the run itself fails, its own cause takes precedence.
    if (!recorded) code = ExitCode::LocalWrite;
  } else if (upgrader_->Status == 2) {
    code = ExitCodeOf(upgrader_->Failure);
    Fail(code, upgrader_->ErrorText);
  } else {
    // The worker ended through an error it held: mapped by its cause.
    const std::exception_ptr error = upgrader_->FatalException();
    code = error ? ExitCodeOf(error) : ExitCode::Network;
    Fail(code, error ? ErrorMessage(error, "unknown error") : "the update ended unfinished");
  }
  // Reached after a failed update too: only a stop leaves earlier, so the host's programs start
  // either way unless the option forbids it.
  if (!options_.noAutorun)
    StartAutoRunApps(folder_.path, autoRunList_,
                     [this](const std::string& program) { reporter_.Started(program); });
  return code;
}

}  // namespace qv::console
