/*
 * Shows an error in a modal box, or writes it to standard error when the run is unattended or the
 * box fails to open.
 */
#include "app/win32/error_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/windows/wide.h"

namespace qv::win32 {
namespace {

void WriteToStandardError(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text) {
  const char* unattended = std::getenv("QUORVANE_UNATTENDED");
  // Tested before any window call, so an unattended run never waits for a click.
  if (unattended != nullptr && std::strcmp(unattended, "1") == 0) {
    WriteToStandardError(caption, text);
    return;
  }
  // Without an owner to keep it in front, the box is made topmost itself.
  const int shown = ::MessageBoxW(owner, win::Wide(text).c_str(), win::Wide(caption).c_str(),
                                  MB_OK | MB_ICONERROR | (owner == nullptr ? MB_TOPMOST : 0));
  // No desktop to show it on: standard error is all that is left.
  if (shown == 0) WriteToStandardError(caption, text);
}

}  // namespace qv::win32
