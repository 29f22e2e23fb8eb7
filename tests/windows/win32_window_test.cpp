// The Win32 window's own parts: the tray icon against a fake shell, the
// eliding of labels in a real font, the UTF-16 texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/win32/elide.h"
#include "app/win32/tray_icon.h"
#include "platform/windows/wide.h"

namespace qv::win32 {
namespace {

// Three groups of checks share this code. The tray tests drive a TrayIcon through an ITrayShell
// that logs each call, then compare the order of messages and the visible state, with no real
// taskbar involved. The eliding tests measure in pixels on a memory device context, so they check
// properties such as width, kept ends and whole pairs instead of fixed strings. The conversion
// tests compare exact UTF-16 results, including those for malformed bytes.
struct ShellCall {
  DWORD message;
  NOTIFYICONDATAW data;
};

class FakeShell final : public ITrayShell {
 public:
  // The data is stored by value, so a recorded call keeps what it held even if the caller reuses
  // its structure. Only an add can be refused: with acceptAdd false NIM_ADD returns false, while
  // NIM_DELETE still returns true.
  bool NotifyIcon(DWORD message, NOTIFYICONDATAW& data) override {
    calls.push_back({message, data});
    return message != NIM_ADD || acceptAdd;
  }
  std::vector<DWORD> Messages() const {
    std::vector<DWORD> messages;
    for (const ShellCall& c : calls) messages.push_back(c.message);
    return messages;
  }
  std::vector<ShellCall> calls;
  bool acceptAdd = true;
};

constexpr UINT kCallback = WM_APP + 7;
// Made-up handles serve here because the fake shell only records them.
const HWND kWindow = reinterpret_cast<HWND>(0x1234);
const HICON kIcon = reinterpret_cast<HICON>(0x5678);

TEST(TrayIconTest, ShowsTheIconWithItsMessageAndNoTooltip) {
  // Declared before the tray, so it is destroyed after it: the tray's destructor may still call
  // the shell.
  FakeShell shell;
  TrayIcon tray(shell, kWindow, kCallback, kIcon);
  tray.Show();
  ASSERT_EQ(shell.Messages(), std::vector<DWORD>{NIM_ADD});
  const NOTIFYICONDATAW& data = shell.calls[0].data;
  EXPECT_EQ(data.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(data.hWnd, kWindow);
  // Exact equality also shows that NIF_TIP is absent.
  EXPECT_EQ(data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
  EXPECT_EQ(data.uCallbackMessage, kCallback);
  EXPECT_EQ(data.hIcon, kIcon);
  EXPECT_EQ(data.szTip[0], L'\0');
  EXPECT_TRUE(tray.Visible());
}

TEST(TrayIconTest, ShownAgainAfterTheTaskbarCameBackReplacesTheIcon) {
  FakeShell shell;
  TrayIcon tray(shell, kWindow, kCallback, kIcon);
  tray.Show();
  tray.Show();
  EXPECT_EQ(shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE, NIM_ADD}));
  // The shell finds an icon by its window and uID, so the delete must carry the uID of the first
  // add.
  EXPECT_EQ(shell.calls[1].data.uID, shell.calls[0].data.uID);
}

TEST(TrayIconTest, RemovedOnceWhetherHiddenOrDestroyed) {
  FakeShell shell;
  {
    TrayIcon tray(shell, kWindow, kCallback, kIcon);
    tray.Show();
    tray.Hide();
    tray.Hide();
    EXPECT_FALSE(tray.Visible());
  }
  EXPECT_EQ(shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE}));
  // Cleared so that the second block counts only its own calls, where the destructor has to send
  // the delete.
  shell.calls.clear();
  {
    TrayIcon tray(shell, kWindow, kCallback, kIcon);
    tray.Show();
  }
  EXPECT_EQ(shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE}));
}

TEST(TrayIconTest, AnIconTheShellRefusedIsNeverRemoved) {
  FakeShell shell;
  shell.acceptAdd = false;
  {
    TrayIcon tray(shell, kWindow, kCallback, kIcon);
    tray.Show();
    EXPECT_FALSE(tray.Visible());
  }
  EXPECT_EQ(shell.Messages(), std::vector<DWORD>{NIM_ADD});
}

TEST(TrayIconTest, OnlyALeftDoubleClickRestores) {
  const struct {
    UINT mouse;
    bool restores;
  } cases[] = {{WM_LBUTTONDBLCLK, true}, {WM_LBUTTONDOWN, false},   {WM_LBUTTONUP, false},
               {WM_RBUTTONUP, false},    {WM_RBUTTONDBLCLK, false}, {WM_MOUSEMOVE, false},
               {WM_CONTEXTMENU, false}};
  // The shell's callback carries the mouse message in its LPARAM, which is what each case passes.
  for (const auto& c : cases)
    EXPECT_EQ(TrayIcon::AsksRestore(static_cast<LPARAM>(c.mouse)), c.restores) << c.mouse;
}

class ElideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_ = ::CreateCompatibleDC(nullptr);
    // A fatal failure here skips the test body, so no test measures with a null context.
    ASSERT_NE(dc_, nullptr);
    ::SelectObject(dc_, ::GetStockObject(DEFAULT_GUI_FONT));
  }
  void TearDown() override { ::DeleteDC(dc_); }
  HDC dc_ = nullptr;
};

TEST_F(ElideTest, ATextThatFitsStaysWhole) {
  const std::wstring text = L"lib\\engine.dll";
  // The width given is exactly the text's own, the tightest that still fits.
  EXPECT_EQ(Elide(dc_, text, TextWidth(dc_, text), ElideMode::Right), text);
  EXPECT_EQ(Elide(dc_, text, TextWidth(dc_, text), ElideMode::Middle), text);
}

TEST_F(ElideTest, ALongTextKeepsAsMuchAsFits) {
  const std::wstring text = L"connection refused by 127.0.0.1 while reading the manifest";
  const int width = TextWidth(dc_, text) / 2;
  for (ElideMode mode : {ElideMode::Right, ElideMode::Middle}) {
    const std::wstring shown = Elide(dc_, text, width, mode);
    EXPECT_LE(TextWidth(dc_, shown), width);
    // The source text has no ellipsis of its own, so the one found marks the cut.
    const size_t cut = shown.find(L'\u2026');
    ASSERT_NE(cut, std::wstring::npos);
    const std::wstring head = shown.substr(0, cut);
    const std::wstring tail = shown.substr(cut + 1);
    EXPECT_EQ(text.compare(0, head.size(), head), 0);
    // For Right the tail is empty and this compares nothing at the end of the text, which is valid
    // and gives 0.
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(tail.empty(), mode == ElideMode::Right);
    // One character more would not fit.
    const std::wstring more = mode == ElideMode::Right
                                  ? text.substr(0, head.size() + 1) + L"\u2026"
                                  : head + L"\u2026" + text.substr(text.size() - tail.size() - 1);
    // This catches an elision that cuts too early. In Middle mode the extra character is added to
    // the tail, not the head.
    EXPECT_GT(TextWidth(dc_, more), width);
  }
}

bool IsHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

TEST_F(ElideTest, NeverSplitsASurrogatePair) {
  std::wstring text;
  // Each repeat is three UTF-16 units, D83D DE00 and the letter, 120 in all, so a cut made by
  // counting units alone could land inside a pair.
  for (int i = 0; i < 40; ++i) text += L"\U0001F600a";
  for (int width = 10; width < TextWidth(dc_, text); width += 7) {
    for (ElideMode mode : {ElideMode::Right, ElideMode::Middle}) {
      const std::wstring shown = Elide(dc_, text, width, mode);
      for (size_t i = 0; i < shown.size(); ++i) {
        if (IsHigh(shown[i])) {
          EXPECT_TRUE(i + 1 < shown.size() && IsLow(shown[i + 1]));
        }
        if (IsLow(shown[i])) {
          EXPECT_TRUE(i > 0 && IsHigh(shown[i - 1]));
        }
      }
    }
  }
}

// The window shows the engine's texts through the platform's conversion.
TEST(Utf16Test, ChineseAndOtherPlanesComeBackAsTheyWere) {
  const std::string text = "更新完成 lib/数据 \xF0\x9F\x98\x80";
  EXPECT_EQ(win::Wide(text), L"更新完成 lib/数据 \U0001F600");
  EXPECT_EQ(win::Utf8(win::Wide(text)), text);
  EXPECT_EQ(win::Wide(""), L"");
}

TEST(Utf16Test, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  // FF occurs nowhere in UTF-8, so it alone is replaced and the z after it survives.
  EXPECT_EQ(win::Wide("a\xFFz"), L"a\uFFFDz");
  // C4 opens a two-byte sequence, but the text ends before its second byte.
  EXPECT_EQ(win::Wide("ab\xC4"), L"ab\uFFFD");
}

}  // namespace
}  // namespace qv::win32
