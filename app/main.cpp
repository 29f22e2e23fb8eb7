// Program entry: finds the program's folder and settings file, refuses to
// start with neither arguments nor settings file, otherwise runs the window.
#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/program.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "window/start_gate.h"

namespace {

// Position and always-on-top need X11: under Wayland go through XWayland.
void PreferX11() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr &&
      std::getenv("DISPLAY") != nullptr)
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the application object sees them: the settings are exactly
  // what the host passed.
  const std::vector<std::string> args(argv + 1, argv + argc);
  PreferX11();
  QApplication app(argc, argv);
  qv::ApplicationTitle.clear();
  qv::ExeFileName = qv::ExecutablePath();
  qv::AppPath = qv::FolderOf(qv::ExeFileName);
  qv::IniFileName = qv::IniFileNameFor(qv::ExeFileName);
  qv::ApplySkin(app);
  qv::InstallMainThreadHandOver();

  // Held until the program ends: the folder stays this run's.
  const qv::window::StartGate gate(args, qv::IniFileName, qv::AppPath);
  if (!gate.Refusal().empty()) {
    qv::ShowErrorBox(qv::window::StartGate::kCaption, gate.Refusal());
    return 0;
  }
  {
    qv::TMainForm form(args);
    form.show();
    app.exec();
  }
  qv::MainThread::SetWakeHook(nullptr);
  return 0;
}
