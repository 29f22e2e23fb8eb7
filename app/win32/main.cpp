// Program entry of the Win32 window: the program's folder and settings
// file, the start gate (settings, the folder's lock), then the window.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/win32/error_box.h"
#include "app/win32/main_window.h"
#include "app/win32/tray_icon.h"
#include "platform/console_process.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "window/start_gate.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = qv::ProgramArguments(argc, argv);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);

  const std::string exeFileName = qv::ExecutablePath();
  qv::AppPath = qv::FolderOf(exeFileName);
  const std::string iniFileName = qv::IniFileNameFor(exeFileName);

  // Held until the program ends: the folder stays this run's.
  const qv::window::StartGate gate(args, iniFileName, qv::AppPath);
  if (!gate.Refusal().empty()) {
    qv::win32::ShowErrorBox(nullptr, qv::window::StartGate::kCaption, gate.Refusal());
    return 0;
  }
  qv::win32::TMainWindow form(::GetModuleHandleW(nullptr), qv::win32::SystemTrayShell());
  if (!form.Create(args, {exeFileName, iniFileName, qv::AppPath})) {
    // Nothing was checked or changed: a caller must not take this for a run.
    const int error = qv::LastSystemError();
    qv::win32::ShowErrorBox(nullptr, "QuorvaneUpgrade",
                            "The window could not be created: " + qv::SysErrorMessage(error));
    return 1;
  }
  form.Run();
  return 0;
}
