// What QuorvaneUpgrade.exe's window shows, read from outside as an
// accessibility tool would, for the scripts that drive it under Wine:
//   window_probe     one line per control, UTF-8, or exit 1 with no window
// Lines: title=, info=, button= (with enabled=), button_at= (its centre in the
// window's client area), items=, current=, progress=, visible=.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND control) {
  // WM_GETTEXT crosses processes; GetWindowTextW would not for a control.
  const auto length = ::SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const auto got =
      ::SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}

struct Controls {
  std::vector<HWND> labels;  // in creation order: lbInfo, Label2, lbCurrFile, Label4
  HWND button = nullptr;
  HWND list = nullptr;
  HWND progress = nullptr;
};

BOOL CALLBACK Collect(HWND child, LPARAM param) {
  auto& found = *reinterpret_cast<Controls*>(param);
  wchar_t cls[64] = {};
  ::GetClassNameW(child, cls, 64);
  const std::wstring name = cls;
  if (name == WC_STATICW) found.labels.push_back(child);
  if (name == WC_BUTTONW && found.button == nullptr) found.button = child;
  if (name == WC_LISTVIEWW && found.list == nullptr) found.list = child;
  if (name == PROGRESS_CLASSW && found.progress == nullptr) found.progress = child;
  return TRUE;
}

}  // namespace

int main() {
  HWND window = ::FindWindowW(L"QuorvaneUpgradeMainForm", nullptr);
  if (window == nullptr) return 1;
  Controls c;
  ::EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&c));
  if (c.labels.size() < 4 || c.button == nullptr || c.list == nullptr || c.progress == nullptr)
    return 1;
  RECT button{};
  ::GetWindowRect(c.button, &button);
  POINT centre{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
  ::ScreenToClient(window, &centre);
  std::printf("title=%s\n", Utf8(TextOf(window)).c_str());
  std::printf("info=%s\n", Utf8(TextOf(c.labels[0])).c_str());
  std::printf("button=%s enabled=%d\n", Utf8(TextOf(c.button)).c_str(),
              ::IsWindowEnabled(c.button) ? 1 : 0);
  std::printf("button_at=%ld %ld\n", centre.x, centre.y);
  std::printf("items=%ld\n", static_cast<long>(::SendMessageW(c.list, LVM_GETITEMCOUNT, 0, 0)));
  std::printf("current=%s\n", Utf8(TextOf(c.labels[2])).c_str());
  std::printf("progress=%ld\n", static_cast<long>(::SendMessageW(c.progress, PBM_GETPOS, 0, 0)));
  std::printf("visible=%d\n", ::IsWindowVisible(window) ? 1 : 0);
  return 0;
}
