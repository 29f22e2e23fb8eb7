/*
 * Carries the window from settings to closing, with state_ deciding which calls and clicks count.
 * Open makes the engine and the timer, and Check runs the engine's check on the calling thread, so
 * Open has to come first. StartUpdate enables the timer, whose thread runs the engine in RunUpdate
 * and hands the result back to the main thread. Finish stops and waits for that thread before it
 * releases the engine both threads use.
 */
#include "window/update_flow.h"

#include "common/thread_timer.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/main_thread.h"
#include "settings/upgrade_settings.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "window/caption.h"
#include "window/error_text.h"
#include "window/file_rows.h"
#include "window/one_line.h"
#include "window/texts.h"

namespace qv::window {
namespace {

DisplayText OnOneLine(const std::string& text) { return {OneLine(text), text}; }

}  // namespace

UpdateFlow::UpdateFlow(IWindowView& view) : view_(view) {}

UpdateFlow::~UpdateFlow() { Finish(); }

void UpdateFlow::Open(const std::vector<std::string>& args, const FlowPaths& paths,
                      const std::string& designCaption, const std::string& separator) {
  paths_ = paths;
  separator_ = separator;
  const UpgradeSettings s = ReadUpgradeSettings(args, paths.iniFileName, designCaption);
  DeleteBackupCopy(paths.exeFileName);
  view_.SetCurrentFile({});
  view_.SetProgress(0);
  title_ = s.AppName;
  autoExit_ = s.AutoExit;
  autoUpgrade_ = s.AutoUpgrade;
  // Only the caption is shortened; title_ keeps the full name for the error boxes.
  view_.SetCaption(CaptionOf(title_));
  autoRunList_ = s.AutoRunList;
  ShowInfo(kChecking);
  view_.SetButton(kStart, false);
  try {
    upgrader_ = MakeUpgrader(s, paths.appPath);
  } catch (const std::exception& e) {
    // No engine, no check: the window stays as it is until closed.
    ShowException(e.what());
  }
  if (upgrader_) {
    upgrader_->OnFileStarted = [this](TQuorvaneUpgrade&) { FileStarted(); };
    upgrader_->OnProgressChanged = [this](TQuorvaneUpgrade& u) {
      // Progress is a fraction and the cast cuts off decimals: 0.999 shows as 99.
      view_.SetProgress(static_cast<int>(u.Progress * 100));
    };
    upgrader_->OnFileFinished = [this](TQuorvaneUpgrade&) { FileFinished(); };
  }
  timer_ = std::make_unique<TThreadTimer>();
  timer_->Interval = 10;
  timer_->OnTimer = [this](TThreadTimer& sender) { RunUpdate(sender); };
}

void UpdateFlow::ShowInfo(const std::string& text) { view_.SetInfo(OnOneLine(text)); }

void UpdateFlow::ShowException(const std::string& message) {
  view_.ShowError(title_, WithPeriod(message));
}

void UpdateFlow::Check() {
  // A second call finds another state and returns; without an engine the state stays Checking.
  if (state_ != FlowState::Checking || !upgrader_) return;
  bool succeeded = false;
  try {
    succeeded = upgrader_->CheckForUpdates();
  } catch (const std::exception& e) {
    // Set before the error box opens, so a Check made while it is up returns at once.
    state_ = FlowState::BrokenOff;  // the button stays disabled for good
    ShowException(e.what());
    return;
  }
  ShowChecked(succeeded);
}

void UpdateFlow::ShowChecked(bool succeeded) {
  if (!succeeded) {
    state_ = FlowState::CheckFailed;
    ShowInfo(upgrader_->ErrorText);
    view_.SetButton(kClose, true);
    return;
  }
  if (upgrader_->PendingCount <= 0) {
    state_ = FlowState::UpToDate;
    ShowInfo(kUpToDate);
    view_.SetButton(kClose, true);
    if (autoExit_) {
      // Leaving UpToDate before Close makes a click during closing do nothing, so IsUpgrade is not
      // written.
      state_ = FlowState::Closing;
      view_.Close();
    }
    return;
  }
  state_ = FlowState::UpdatesFound;
  ShowInfo(Format(kUpdatesFound, upgrader_->PendingCount));
  const std::vector<FileRow> rows =
      FileRows(upgrader_->PendingFiles, upgrader_->PendingCount, separator_);
  // Has to be set before StartUpdate, which selects the first row only when rows_ is above 0;
  // IsRow relies on it too.
  rows_ = static_cast<int>(rows.size());
  view_.SetRows(rows);
  if (autoUpgrade_)
    StartUpdate();
  else
    view_.SetButton(kStart, true);
}

void UpdateFlow::ButtonClicked() {
  switch (state_) {
    case FlowState::UpdatesFound:
      StartUpdate();
      break;
    case FlowState::UpToDate:
    case FlowState::CheckFailed:
    case FlowState::Done:
    case FlowState::Failed:
      CloseWithButton();
      break;
    default:
      break;  // the button is disabled
  }
}

void UpdateFlow::StartUpdate() {
  state_ = FlowState::Updating;
  // Finish looks at this mark alone, so the AutoRunApps programs start even after an update that
  // failed.
  tag_ = 9;
  if (rows_ > 0) view_.SelectRow(0);
  view_.SetButton(kStart, false);
  // Enabled before IsUpgrade is written, so an error box from that write does not hold back the
  // run.
  timer_->Enabled = true;
  WriteIsUpgrade(true);  // the update goes on even when this fails
}

void UpdateFlow::CloseWithButton() {
  if (!WriteIsUpgrade(false)) return;  // stays open, the button still "关闭"
  state_ = FlowState::Closing;
  view_.Close();
}

bool UpdateFlow::WriteIsUpgrade(bool started) {
  try {
    // The qv:: prefix is needed: the bare name would find this member function instead.
    qv::WriteIsUpgrade(paths_.iniFileName, started, *IniFileSystem);
    return true;
  } catch (const Exception& e) {
    ShowException(e.what());
    return false;
  }
}

// On the timer's thread.
void UpdateFlow::RunUpdate(TThreadTimer& sender) {
  // Turned off first, so one start gives one run rather than one at every interval.
  sender.Enabled = false;
  if (sender.Terminated() || !upgrader_) return;
  const bool succeeded = upgrader_->RunAndWait();
  if (sender.Terminated()) return;  // the window is closing: nothing more to show
  // finishing_ is set by Finish on the main thread and read there too, so it needs no lock. The
  // test matters because Finish may begin while this call is still waiting its turn.
  MainThread::Synchronize([this, succeeded] {
    if (!finishing_) ShowOutcome(succeeded);
  });
}

void UpdateFlow::ShowOutcome(bool succeeded) {
  if (succeeded) {
    ShowInfo(kUpdated);
    view_.SetProgress(100);
    if (autoExit_) {
      state_ = FlowState::Closing;
      view_.Close();
      return;
    }
  }
  // The engine's own error text comes before a held exception; a failure with neither leaves the
  // status line as it was.
  if (upgrader_->Status == 2) {
    ShowInfo(upgrader_->ErrorText);
  } else if (!succeeded && upgrader_->FatalException()) {
    // A run that ended through an error says which, however it ended.
    ShowInfo(HeldErrorText(upgrader_->FatalException()));
  }
  state_ = succeeded ? FlowState::Done : FlowState::Failed;
  view_.SetButton(kClose, true);
}

void UpdateFlow::FileStarted() {
  const int row = upgrader_->CurrentIndex;
  // The view accepts only rows it was given, so an index outside the list skips the row calls
  // while the name and progress are still shown.
  if (IsRow(row)) {
    view_.SelectRow(row);
    view_.ScrollToRow(row);
    view_.SetRowStatus(row, kUpdating);
  }
  view_.SetCurrentFile(OnOneLine(upgrader_->CurrentName));
  view_.SetProgress(0);
}

void UpdateFlow::FileFinished() {
  if (IsRow(upgrader_->CurrentIndex)) view_.SetRowStatus(upgrader_->CurrentIndex, kUpdated);
  view_.SetProgress(100);
}

void UpdateFlow::Finish() {
  // The destructor calls this again after an explicit Finish; the second call must not start the
  // programs twice.
  if (finishing_) return;
  // Set before the timer is released, because an outcome delivered during that wait must not be
  // shown.
  finishing_ = true;
  state_ = FlowState::Closing;
  // A run under way ends at once and puts nothing more in place; a run
  // about to start ends before its first file.
  if (upgrader_) upgrader_->Stop();
  timer_.reset();  // waits for RunUpdate, carrying out the last notifications
  // Comes after the wait, so the programs start once the run has ended and is no longer replacing
  // files.
  if (tag_ == 9) view_.StartAutoRunApps(paths_.appPath, autoRunList_);
  autoRunList_.clear();
  // Released last: RunUpdate and the notifications use the engine until the timer is gone.
  upgrader_.reset();
}

}  // namespace qv::window
