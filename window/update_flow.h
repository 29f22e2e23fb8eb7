// The window's whole flow, free of any front end: the check once the window
// is on screen, the list, the start on request (or at once), the worker's
// progress, the outcome, IsUpgrade, and the programs started at close. The
// window owns one, calls it on its events and shows what it is told through
// IWindowView; every call comes from the window's (main) thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "window/window_view.h"

namespace qv {
class TQuorvaneUpgrade;
class TThreadTimer;
}  // namespace qv

namespace qv::window {

enum class FlowState {
  Checking,
  UpToDate,
  UpdatesFound,
  CheckFailed,
  BrokenOff,  // an error escaped the check: final, only closing leaves it
  Updating,
  Done,
  Failed,
  Closing,
};

struct FlowPaths {
  std::string exeFileName;
  std::string iniFileName;
  /// The program folder, ending with "/".
  std::string appPath;
};

class UpdateFlow {
 public:
  explicit UpdateFlow(IWindowView& view);
  ~UpdateFlow();
  UpdateFlow(const UpdateFlow&) = delete;
  UpdateFlow& operator=(const UpdateFlow&) = delete;

  /// The window has its controls: reads the settings (designCaption is the
  /// default application name), makes the engine and shows state Checking.
  /// separator goes between groups of digits of the sizes.
  void Open(const std::vector<std::string>& args, const FlowPaths& paths,
            const std::string& designCaption, const std::string& separator);
  /// The window is on screen: the check, once. Blocks until it is over.
  void Check();
  void ButtonClicked();
  /// The window is going: ends a run under way (files already replaced stay
  /// so), starts the AutoRunApps programs once an update was started, and
  /// lets the engine go. Nothing is shown afterwards but the worker's last
  /// notifications.
  void Finish();

  FlowState State() const { return state_; }
  /// The start marker: 9 once an update has been started, else 0.
  int Tag() const { return tag_; }
  const std::string& Title() const { return title_; }
  /// nullptr when the settings made no engine.
  TQuorvaneUpgrade* Upgrader() const { return upgrader_.get(); }

  /// Where IsUpgrade is written; tests put a failing one in its place.
  IFileSystem* IniFileSystem = &RealFileSystem();

 private:
  void ShowInfo(const std::string& text);
  void ShowChecked(bool succeeded);
  void StartUpdate();
  void CloseWithButton();
  bool WriteIsUpgrade(bool started);
  void ShowException(const std::string& message);
  void RunUpdate(TThreadTimer& sender);
  void ShowOutcome(bool succeeded);
  void FileStarted();
  void FileFinished();
  bool IsRow(int index) const { return index >= 0 && index < rows_; }

  IWindowView& view_;
  FlowPaths paths_;
  std::string separator_;
  std::string title_;
  bool autoExit_ = false;
  bool autoUpgrade_ = false;
  std::vector<std::string> autoRunList_;
  FlowState state_ = FlowState::Checking;
  int tag_ = 0;
  int rows_ = 0;
  bool finishing_ = false;
  std::unique_ptr<TQuorvaneUpgrade> upgrader_;
  std::unique_ptr<TThreadTimer> timer_;
};

}  // namespace qv::window
