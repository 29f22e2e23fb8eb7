// Program-wide values set once by the program entry, and the error box.
#pragma once

#include <functional>
#include <string>

#include "window/error_text.h"

class QApplication;

namespace qv {

/// Full path of the running executable (links resolved).
extern std::string ExeFileName;
/// The settings file: ExeFileName without its last four characters, + ".ini".
extern std::string IniFileName;
/// The application title: the taskbar text and the caption of error boxes.
extern std::string ApplicationTitle;

/// Shows an error box (stop icon, one OK button) and waits for OK. With the
/// environment variable QUORVANE_UNATTENDED=1 the text goes to standard
/// error instead, for runs that nobody watches.
void ShowErrorBox(const std::string& caption, const std::string& text);
/// An error that escaped, shown the platform's way: titled with the
/// application title, a period appended by WithPeriod.
void ShowException(const std::string& message);
using window::WithPeriod;

/// The skin, font and icon the window is drawn with, from the first show.
void ApplySkin(QApplication& app);

/// Makes the calling thread the main thread and has Qt's event loop carry
/// out the calls other threads hand over to it.
void InstallMainThreadHandOver();

/// Tests replace the box with a recorder; nullptr restores the box.
void SetErrorBoxHook(std::function<void(const std::string& caption, const std::string& text)> hook);

}  // namespace qv
