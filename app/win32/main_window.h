// The updater's one window in Win32: the same controls, sizes and texts as
// the Qt window, showing what the flow it owns (window/update_flow.h)
// decides. Every decision is the flow's.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/win32/tray_icon.h"
#include "window/update_flow.h"
#include "window/window_view.h"

namespace qv::win32 {

class TMainWindow final : private window::IWindowView {
 public:
  TMainWindow(HINSTANCE instance, ITrayShell& shell);
  ~TMainWindow() override;
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  /// Makes the window and its controls, hands the main thread's calls to
  /// its messages and opens the flow. False when Windows made no window.
  bool Create(const std::vector<std::string>& args, const window::FlowPaths& paths);
  /// Shows it and runs the message loop until it is gone; then the flow
  /// finishes.
  void Run();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void ApplyDpi(UINT dpi);
  int Scaled(int pixels) const;
  void Place(HWND control, int left, int top, int width, int height) const;
  void SetLabel(HWND label, const window::DisplayText& text, int maxWidth, bool elideMiddle,
                int left, int top);
  void MoveToCentre();
  LRESULT DrawListItem(NMLVCUSTOMDRAW& draw) const;

  // What the flow shows.
  void SetCaption(const std::string& caption) override;
  void SetInfo(const window::DisplayText& text) override;
  void SetButton(const std::string& text, bool enabled) override;
  void SetRows(const std::vector<window::FileRow>& rows) override;
  void SetRowStatus(int row, const std::string& status) override;
  void SelectRow(int row) override;
  void ScrollToRow(int row) override;
  void SetCurrentFile(const window::DisplayText& name) override;
  void SetProgress(int percent) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  void Close() override;
  void StartAutoRunApps(const std::string& appPath,
                        const std::vector<std::string>& entries) override;

  HINSTANCE instance_;
  ITrayShell& shell_;
  HWND hwnd_ = nullptr;
  HWND lbInfo_ = nullptr;
  HWND btnUpgrade_ = nullptr;
  HWND lvUpgradeFiles_ = nullptr;
  HWND label2_ = nullptr;
  HWND lbCurrFile_ = nullptr;
  HWND label4_ = nullptr;
  HWND pgrCurrProgress_ = nullptr;
  HWND tooltip_ = nullptr;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HBRUSH background_ = nullptr;
  UINT dpi_ = 96;
  UINT taskbarCreated_ = 0;
  bool painted_ = false;
  window::DisplayText info_;
  window::DisplayText currFile_;
  std::unique_ptr<TrayIcon> tray_;
  window::UpdateFlow flow_{*this};
};

}  // namespace qv::win32
