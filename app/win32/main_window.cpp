/*
 * Runs the updater's window on plain Win32 controls. Create builds the window, its controls, the
 * tray icon and the wake hook, and opens the flow last; Run then pumps messages until the window
 * is destroyed. WindowProc finds the object behind a handle and passes messages to OnMessage,
 * which feeds the timer, the button and other threads' calls into the flow. The flow answers
 * through the setters. hwnd_ is the shared sign of life: it turns null when the window goes, and
 * the methods that touch controls then do nothing.
 */
#include "app/win32/main_window.h"

#include <algorithm>

#include "app/win32/elide.h"
#include "app/win32/error_box.h"
#include "platform/main_thread.h"
#include "platform/program_launcher.h"
#include "platform/windows/wide.h"
#include "upgrade/release/pending_file.h"
#include "window/texts.h"

namespace qv::win32 {
namespace {

constexpr wchar_t kClassName[] = L"QuorvaneUpgradeMainForm";
// A worker thread handed a call over to this thread.
constexpr UINT kWakeMessage = WM_APP + 1;
// Both private messages lie above WM_APP, out of the range the system and the common controls use.
constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT_PTR kStartTimer = 1;
constexpr int kButtonId = 100;
// Must match the order of the AddColumn calls in CreateControls.
constexpr int kStatusColumn = 2;

// The design, in pixels at 96 dpi, as the Qt window has it.
constexpr int kClientWidth = 458;
// The client area only; ApplyDpi adds the frame around it.
constexpr int kClientHeight = 204;
constexpr int kLabelHeight = 12;
// lbInfo must not run under the button.
constexpr int kInfoMaxWidth = 365;
constexpr int kCurrFileMaxWidth = 384;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST;

// The skin's colours, as far as the native controls take them.
constexpr COLORREF kFormColour = RGB(0xf3, 0xf5, 0xf9);
constexpr COLORREF kTextColour = RGB(0x1f, 0x29, 0x37);
constexpr COLORREF kInfoColour = RGB(0x0f, 0x2f, 0x6b);
constexpr COLORREF kSelectionColour = RGB(0xd6, 0xe4, 0xff);

// GetDpiForWindow is looked up at run time, since Windows versions without it could not start a
// program that imports it. The fallback is the screen's value, and then 96.
UINT DpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi != nullptr && hwnd != nullptr) {
    const UINT dpi = getDpi(hwnd);
    if (dpi != 0) return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The frame around the client area at the window's DPI (per-monitor
// windows scale their frame too).
void AdjustFrame(RECT& rect, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  // The styles must be those Create gives the window, or the client area comes out in the wrong
  // size. FALSE stands for a window without a menu.
  if (adjust == nullptr || adjust(&rect, kStyle, FALSE, kExStyle, dpi) == FALSE)
    ::AdjustWindowRectEx(&rect, kStyle, FALSE, kExStyle);
}

// Controls are born with no size; ApplyDpi places them. For a child window the menu argument
// carries the control's id, which comes back in WM_COMMAND.
HWND MakeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style,
                 DWORD exStyle = 0, int id = 0) {
  return ::CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                           nullptr);
}

void AddColumn(HWND list, int index, const wchar_t* title, int width, int format) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = format;
  column.cx = width;
  column.pszText = const_cast<wchar_t*>(title);
  column.iSubItem = index;
  ::SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

// The row travels as the message's first parameter and the column inside the item. The wide text
// is a local that outlives the call, because SendMessageW returns only when the list has handled
// it.
void SetCellText(HWND list, int row, int column, const std::string& text) {
  std::wstring wide = win::Wide(text);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = wide.data();
  ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

// The separator the user's locale writes between groups of digits.
std::string GroupSeparator() {
  wchar_t separator[8] = {};
  // On failure the result is empty, and sizes are then written without grouping.
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8) <= 0) return {};
  return win::Utf8(separator);
}

}  // namespace

TMainWindow::TMainWindow(HINSTANCE instance, ITrayShell& shell)
    : instance_(instance), shell_(shell) {}

// The order matters. The flow finishes while the controls exist, the wake hook goes before the
// window it posts to, the tray icon is released while its window is there, and the font, brush and
// icons go last because the window uses them. After a normal close hwnd_ is already null and only
// the rest is released.
TMainWindow::~TMainWindow() {
  flow_.Finish();
  MainThread::SetWakeHook(nullptr);
  tray_.reset();
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  if (font_ != nullptr) ::DeleteObject(font_);
  if (background_ != nullptr) ::DeleteObject(background_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
}

// On false, the objects made so far stay in their members and the destructor releases them.
bool TMainWindow::Create(const std::vector<std::string>& args, const window::FlowPaths& paths) {
  background_ = ::CreateSolidBrush(kFormColour);
  icon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                          ::GetSystemMetrics(SM_CXICON),
                                          ::GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = &TMainWindow::WindowProc;
  cls.hInstance = instance_;
  cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = background_;
  cls.lpszClassName = kClassName;
  cls.hIcon = icon_;
  cls.hIconSm = smallIcon_;
  if (::RegisterClassExW(&cls) == 0) return false;
  // The shell broadcasts this message when the taskbar has been created anew. The number is given
  // at run time, so OnMessage compares it in its default branch and not in a case.
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // The last argument, this, reaches WindowProc with WM_NCCREATE. The size given here is
  // provisional: ApplyDpi sets the real one once the window's DPI is known.
  hwnd_ = ::CreateWindowExW(kExStyle, kClassName, L"QuorvaneUpgrade", kStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance_,
                            this);
  if (hwnd_ == nullptr) return false;
  // Fixed order: ApplyDpi lays out existing controls, and centring needs the final size.
  CreateControls();
  ApplyDpi(DpiOf(hwnd_));
  MoveToCentre();

  MainThread::MakeCurrent();
  // The hook gets its own copy of the handle, so a worker thread never reads hwnd_. PostMessageW
  // may be called from other threads and does not wait for this one.
  HWND target = hwnd_;
  MainThread::SetWakeHook([target] { ::PostMessageW(target, kWakeMessage, 0, 0); });

  tray_ = std::make_unique<TrayIcon>(shell_, hwnd_, kTrayMessage, smallIcon_);
  tray_->Show();
  // Opened last, so that whatever the flow shows finds controls, font and wake hook in place.
  flow_.Open(args, paths, "QuorvaneUpgrade", GroupSeparator());
  return true;
}

void TMainWindow::CreateControls() {
  // SS_NOTIFY is what makes the tooltip work: a static control without it lets the mouse through
  // to its parent. SS_NOPREFIX keeps an "&" in a text from turning into an underline.
  lbInfo_ = MakeControl(hwnd_, WC_STATICW, L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY);
  btnUpgrade_ = MakeControl(hwnd_, WC_BUTTONW, win::Wide(window::kStart).c_str(),
                            BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, kButtonId);
  // LVS_SHOWSELALWAYS keeps the selection marked while another control has the focus.
  lvUpgradeFiles_ =
      MakeControl(hwnd_, WC_LISTVIEWW, L"",
                  LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP,
                  WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(lvUpgradeFiles_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  AddColumn(lvUpgradeFiles_, 0, L"任务名称", 250, LVCFMT_LEFT);
  AddColumn(lvUpgradeFiles_, 1, L"大小", 100, LVCFMT_RIGHT);
  AddColumn(lvUpgradeFiles_, 2, L"状态", 70, LVCFMT_CENTER);
  label2_ = MakeControl(hwnd_, WC_STATICW, L"当前任务:", SS_LEFTNOWORDWRAP | SS_NOPREFIX);
  lbCurrFile_ = MakeControl(hwnd_, WC_STATICW, L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY);
  label4_ = MakeControl(hwnd_, WC_STATICW, L"更新进度:", SS_LEFTNOWORDWRAP | SS_NOPREFIX);
  pgrCurrProgress_ = MakeControl(hwnd_, PROGRESS_CLASSW, L"", PBS_SMOOTH);
  ::SendMessageW(pgrCurrProgress_, PBM_SETRANGE32, 0, 100);

  // The whole text of an elided label.
  tooltip_ =
      ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_, nullptr);
  // The labels are registered by their window handles, and TTF_SUBCLASS lets the tooltip watch
  // their mouse messages itself. An empty text shows no tip; SetLabel later finds the same entry
  // by hwnd and uId and fills it.
  for (HWND label : {lbInfo_, lbCurrFile_}) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
}

// MulDiv rounds to the nearest pixel: at 144 dpi a width of 75 is 112.5 and becomes 113, and the
// client width of 458 becomes 687.
int TMainWindow::Scaled(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi_), 96); }

void TMainWindow::Place(HWND control, int left, int top, int width, int height) const {
  ::SetWindowPos(control, nullptr, Scaled(left), Scaled(top), Scaled(width), Scaled(height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs once from Create and again for each WM_DPICHANGED. dpi_ is set first because Scaled reads
// it in every later step.
void TMainWindow::ApplyDpi(UINT dpi) {
  dpi_ = dpi;
  HFONT old = font_;
  // A negative height asks for the character height without the internal leading, like a font size
  // in pixels: 12 becomes -18 at 144 dpi.
  font_ = ::CreateFontW(-Scaled(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, L"宋体");
  for (HWND control : {lbInfo_, btnUpgrade_, lvUpgradeFiles_, label2_, lbCurrFile_, label4_,
                       pgrCurrProgress_, tooltip_})
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  // Deleted only after the controls have been given the new font; until then they still draw with
  // the old one.
  if (old != nullptr) ::DeleteObject(old);

  Place(btnUpgrade_, 379, 1, 75, 25);
  Place(lvUpgradeFiles_, 7, 29, 445, 121);
  const int widths[] = {250, 100, 70};
  for (int c = 0; c < 3; ++c) ListView_SetColumnWidth(lvUpgradeFiles_, c, Scaled(widths[c]));
  SetLabel(label2_, {"当前任务:", "当前任务:"}, kClientWidth, false, 5, 159);
  SetLabel(label4_, {"更新进度:", "更新进度:"}, kClientWidth, false, 5, 179);
  Place(pgrCurrProgress_, 67, 175, 385, 18);
  // Both labels are laid out again from the stored full texts, not from what they show, so a text
  // cut at one DPI can appear whole at another.
  SetLabel(lbInfo_, info_, kInfoMaxWidth, false, 8, 8);
  SetLabel(lbCurrFile_, currFile_, kCurrFileMaxWidth, true, 68, 159);

  // AdjustFrame moves left and top below zero, so the outer size is the difference of the edges
  // and not right and bottom alone.
  RECT frame{0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
  AdjustFrame(frame, dpi_);
  ::SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A label keeps its size to its text, on one line and never past maxWidth:
// a longer text is elided, and a text not shown as it is shows whole as the
// tooltip.
void TMainWindow::SetLabel(HWND label, const window::DisplayText& text, int maxWidth,
                           bool elideMiddle, int left, int top) {
  // The labels are destroyed together with the window, so their handles are dead by then.
  if (hwnd_ == nullptr) return;
  HDC dc = ::GetDC(label);
  // A fresh device context holds the system font; without this step the text would be measured in
  // the wrong one. The old font goes back in before the context is released.
  HGDIOBJ oldFont = ::SelectObject(dc, font_);
  const std::wstring whole = win::Wide(text.whole);
  const std::wstring shown = Elide(dc, win::Wide(text.line), Scaled(maxWidth),
                                   elideMiddle ? ElideMode::Middle : ElideMode::Right);
  // Measured in real pixels already, so it is not scaled again. That is why the label is not
  // positioned through Place, which would scale it twice.
  const int width = TextWidth(dc, shown);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, oldFont);
  ::ReleaseDC(label, dc);
  ::SetWindowTextW(label, shown.c_str());
  ::SetWindowPos(label, nullptr, Scaled(left), Scaled(top), width,
                 std::max<int>(Scaled(kLabelHeight), metrics.tmHeight),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  if (tooltip_ != nullptr && (label == lbInfo_ || label == lbCurrFile_)) {
    // Empty when the label shows the whole text, which switches the tip off and also removes the
    // one left from an earlier text.
    std::wstring tip = shown == whole ? std::wstring() : whole;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.hinst = nullptr;
    tool.lpszText = tip.data();
    ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

// The work area's origin is added because a taskbar at the left or the top moves it away from
// zero. An area 1920 wide and a frame 470 wide give a left edge of 725.
void TMainWindow::MoveToCentre() {
  RECT area{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT frame{};
  ::GetWindowRect(hwnd_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  ::SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::Run() {
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd_);
  MSG msg;
  // Ends on WM_QUIT, which gives 0, and on an error, which gives -1; a plain test for non-zero
  // would loop on the error.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Gives a plain window the keyboard handling of a dialog, such as Tab between controls. A
    // message it has handled must not be dispatched a second time.
    if (hwnd_ != nullptr && ::IsDialogMessageW(hwnd_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // The destructor calls Finish too, so it has to bear a second call.
  flow_.Finish();
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The object pointer is stored at the first message that carries it; earlier ones find null and
  // take the default path.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TMainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // hwnd_ is still null while CreateWindowExW runs, so the messages of creation stay with the
  // default procedure and OnMessage never sees a half-built window.
  if (self == nullptr || self->hwnd_ != hwnd)
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // Nothing is shown once the window is gone; boxes open unowned.
    self->hwnd_ = nullptr;
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

// Returning ends the handling of a message; a case that breaks goes on to the default procedure at
// the end.
LRESULT TMainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kWakeMessage:
      MainThread::CheckSynchronize();
      return 0;
    case WM_PAINT: {
      // The default procedure marks the window as painted. If it were not called, Windows would
      // send WM_PAINT over and over.
      const LRESULT result = ::DefWindowProcW(hwnd_, message, wParam, lParam);
      // The check blocks this thread: it starts only once the window in its
      // Checking state is on the screen.
      if (!painted_) {
        painted_ = true;
        ::SetTimer(hwnd_, kStartTimer, 10, nullptr);
      }
      return result;
    }
    case WM_TIMER:
      // A Win32 timer repeats. It is stopped before the check, since a message box opened during
      // it pumps messages and would let the next tick start a second check.
      if (wParam != kStartTimer) break;
      ::KillTimer(hwnd_, kStartTimer);
      flow_.Check();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED) {
        flow_.ButtonClicked();
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Only the list's own drawing notices are answered; the header inside it and other controls
      // keep the default.
      if (header->hwndFrom == lvUpgradeFiles_ && header->code == NM_CUSTOMDRAW)
        return DrawListItem(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
      break;
    }
    // Labels ask their parent for colours before they draw. The returned brush stays the property
    // of this window and is used again for each request.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, reinterpret_cast<HWND>(lParam) == lbInfo_ ? kInfoColour : kTextColour);
      ::SetBkColor(dc, kFormColour);
      return reinterpret_cast<LRESULT>(background_);
    }
    case WM_SIZE:
      // With a tray icon, a minimised window leaves the taskbar and shows
      // only as that icon.
      if (wParam == SIZE_MINIMIZED && tray_ != nullptr && tray_->Visible())
        ::ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case kTrayMessage:
      if (TrayIcon::AsksRestore(lParam)) {
        ::ShowWindow(hwnd_, SW_RESTORE);
        ::SetForegroundWindow(hwnd_);
      }
      return 0;
    case WM_DPICHANGED: {
      // The high word is the new DPI. The layout is computed from the design, so only the position
      // of the suggested rectangle is used, not its size.
      ApplyDpi(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ENDSESSION:
      // TRUE means that the session really ends. The process may then be stopped without its
      // destructors, so the icon is taken away here.
      if (wParam != FALSE && tray_ != nullptr) tray_->Hide();
      return 0;
    case WM_DESTROY:
      // The icon goes while its window still exists. The quit message that follows is what ends
      // the loop in Run.
      if (tray_ != nullptr) tray_->Hide();
      ::PostQuitMessage(0);
      return 0;
    default:
      // A new taskbar has lost the icon, so one that was shown is added again. The test against 0
      // covers a failed registration, whose 0 would otherwise match WM_NULL.
      if (message == taskbarCreated_ && taskbarCreated_ != 0 && tray_ != nullptr &&
          tray_->Visible()) {
        tray_->Show();
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

// The selected row in the skin's colours, the same with and without focus.
LRESULT TMainWindow::DrawListItem(NMLVCUSTOMDRAW& draw) const {
  // Asks for a notice for each row; without this answer the row stage below would never arrive.
  if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw.nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const auto row = static_cast<int>(draw.nmcd.dwItemSpec);
  if (ListView_GetItemState(lvUpgradeFiles_, row, LVIS_SELECTED) != 0) {
    // With these flags left on, the list would paint the system's highlight in place of the two
    // colours set here.
    draw.nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
    draw.clrText = kInfoColour;
    draw.clrTextBk = kSelectionColour;
  }
  return CDRF_DODEFAULT;
}

void TMainWindow::SetCaption(const std::string& caption) {
  if (hwnd_ == nullptr) return;
  ::SetWindowTextW(hwnd_, win::Wide(caption).c_str());
}

void TMainWindow::SetInfo(const window::DisplayText& text) {
  // Stored before the label is set, because ApplyDpi lays the label out again from this copy.
  info_ = text;
  SetLabel(lbInfo_, info_, kInfoMaxWidth, false, 8, 8);
}

void TMainWindow::SetButton(const std::string& text, bool enabled) {
  if (hwnd_ == nullptr) return;
  ::SetWindowTextW(btnUpgrade_, win::Wide(text).c_str());
  ::EnableWindow(btnUpgrade_, enabled ? TRUE : FALSE);
}

void TMainWindow::SetRows(const std::vector<window::FileRow>& rows) {
  if (hwnd_ == nullptr) return;
  ListView_DeleteAllItems(lvUpgradeFiles_);
  int index = 0;
  for (const window::FileRow& row : rows) {
    std::wstring name = win::Wide(row.name);
    LVITEMW item{};
    // An insert fills only the first column; the other two need a call each, made with the index
    // the list returned.
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = name.data();
    const int at = static_cast<int>(
        ::SendMessageW(lvUpgradeFiles_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // A failed insert gives -1. The row is left out, and the next one is inserted at the same
    // index.
    if (at < 0) continue;
    SetCellText(lvUpgradeFiles_, at, 1, row.size);
    SetCellText(lvUpgradeFiles_, at, kStatusColumn, row.status);
    ++index;
  }
}

void TMainWindow::SetRowStatus(int row, const std::string& status) {
  if (hwnd_ == nullptr) return;
  // A row outside the list is ignored, as it is in SelectRow and ScrollToRow.
  if (row >= 0 && row < ListView_GetItemCount(lvUpgradeFiles_))
    SetCellText(lvUpgradeFiles_, row, kStatusColumn, status);
}

void TMainWindow::SelectRow(int row) {
  if (hwnd_ == nullptr) return;
  if (row < 0 || row >= ListView_GetItemCount(lvUpgradeFiles_)) return;
  // The index -1 stands for all rows: the old selection and focus are cleared before the new row
  // gets both.
  ListView_SetItemState(lvUpgradeFiles_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(lvUpgradeFiles_, row, LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
}

void TMainWindow::ScrollToRow(int row) {
  if (hwnd_ == nullptr) return;
  // FALSE means that a partly visible row is not enough; the list scrolls until it shows whole.
  if (row >= 0 && row < ListView_GetItemCount(lvUpgradeFiles_))
    ListView_EnsureVisible(lvUpgradeFiles_, row, FALSE);
}

void TMainWindow::SetCurrentFile(const window::DisplayText& name) {
  currFile_ = name;
  SetLabel(lbCurrFile_, currFile_, kCurrFileMaxWidth, true, 68, 159);
}

// Out-of-range values are clamped: 120 shows as 100 and -5 as 0.
void TMainWindow::SetProgress(int percent) {
  if (hwnd_ == nullptr) return;
  ::SendMessageW(pgrCurrProgress_, PBM_SETPOS, std::clamp(percent, 0, 100), 0);
}

void TMainWindow::ShowError(const std::string& caption, const std::string& text) {
  // After the window is gone hwnd_ is null, and the box opens unowned and topmost.
  ShowErrorBox(hwnd_, caption, text);
}

void TMainWindow::Close() {
  // DestroyWindow delivers WM_DESTROY and WM_NCDESTROY before it returns, so hwnd_ is null
  // afterwards and a second Close does nothing.
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void TMainWindow::StartAutoRunApps(const std::string& appPath,
                                   const std::vector<std::string>& entries) {
  // Unlike the Qt window, this one does not sort programs from documents: each entry's path goes
  // to OpenWithShell, in the order given.
  for (const std::string& entry : entries) OpenWithShell(LocalPathOf(appPath, entry));
}

}  // namespace qv::win32
