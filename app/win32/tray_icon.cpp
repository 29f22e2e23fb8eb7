/*
 * Adds one icon to the notification area for a window and removes it again through an ITrayShell.
 * visible_ holds whether the last add succeeded, so Hide and the destructor delete only an icon
 * that was added.
 */
#include "app/win32/tray_icon.h"

namespace qv::win32 {
namespace {

constexpr UINT kIconId = 1;

class SystemShell final : public ITrayShell {
 public:
  bool NotifyIcon(DWORD message, NOTIFYICONDATAW& data) override {
    return ::Shell_NotifyIconW(message, &data) != FALSE;
  }
};

}  // namespace

ITrayShell& SystemTrayShell() {
  static SystemShell shell;
  return shell;
}

TrayIcon::TrayIcon(ITrayShell& shell, HWND window, UINT callbackMessage, HICON icon)
    : shell_(shell), window_(window), callbackMessage_(callbackMessage), icon_(icon) {}

TrayIcon::~TrayIcon() { Hide(); }

NOTIFYICONDATAW TrayIcon::Data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  // Together with hWnd this identifies the icon, so add and delete must pass the same pair.
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = callbackMessage_;
  data.hIcon = icon_;
  return data;
}

void TrayIcon::Show() {
  NOTIFYICONDATAW data = Data();
  // After a shell restart the old icon is gone, and a stale one is harmless
  // to delete.
  if (visible_) shell_.NotifyIcon(NIM_DELETE, data);
  // A failed add leaves visible_ false, and a later Hide then does nothing.
  visible_ = shell_.NotifyIcon(NIM_ADD, data);
}

void TrayIcon::Hide() {
  if (!visible_) return;
  NOTIFYICONDATAW data = Data();
  shell_.NotifyIcon(NIM_DELETE, data);
  visible_ = false;
}

}  // namespace qv::win32
