// The notification-area icon: the application's icon, no tooltip, no menu;
// a left double-click restores the window. The shell sits behind an
// interface so that a test can stand in for it.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace qv::win32 {

class ITrayShell {
 public:
  virtual ~ITrayShell() = default;
  /// Shell_NotifyIconW's contract.
  virtual bool NotifyIcon(DWORD message, NOTIFYICONDATAW& data) = 0;
};

/// The system's shell.
ITrayShell& SystemTrayShell();

class TrayIcon {
 public:
  /// callbackMessage is what the shell sends window on mouse events.
  TrayIcon(ITrayShell& shell, HWND window, UINT callbackMessage, HICON icon);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  /// Adds the icon; again after the taskbar was re-created.
  void Show();
  void Hide();
  bool Visible() const { return visible_; }
  /// True when the callback message's lParam asks to restore the window.
  static bool AsksRestore(LPARAM lParam) { return LOWORD(lParam) == WM_LBUTTONDBLCLK; }

 private:
  NOTIFYICONDATAW Data() const;

  ITrayShell& shell_;
  HWND window_;
  UINT callbackMessage_;
  HICON icon_;
  bool visible_ = false;
};

}  // namespace qv::win32
