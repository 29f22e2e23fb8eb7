// The error box: a stop icon and one OK button, owned by the window so that
// it opens above it. QUORVANE_UNATTENDED=1 writes it to standard error
// instead, for runs nobody watches.
#pragma once

#include <windows.h>

#include <string>

namespace qv::win32 {

void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text);

}  // namespace qv::win32
