#include "app/win32/error_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/win32/utf16.h"

namespace qv::win32 {

void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text) {
  const char* unattended = std::getenv("QUORVANE_UNATTENDED");
  if (unattended != nullptr && std::strcmp(unattended, "1") == 0) {
    std::fprintf(stderr, "%s %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  ::MessageBoxW(owner, Utf16(text).c_str(), Utf16(caption).c_str(),
                MB_OK | MB_ICONERROR | (owner == nullptr ? MB_TOPMOST : 0));
}

}  // namespace qv::win32
