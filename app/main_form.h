// The updater's one window in Qt: its controls, and what the flow it owns
// (window/update_flow.h) tells them to show. Every decision is the flow's.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "window/caption.h"
#include "window/update_flow.h"
#include "window/window_view.h"

class QLabel;
class QLocale;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;

namespace qv {

class TQuorvaneUpgrade;

class TMainForm : public QWidget, private window::IWindowView {
 public:
  /// args are the program's arguments without the program path; the paths
  /// come from AppPath, ExeFileName and IniFileName.
  explicit TMainForm(const std::vector<std::string>& args);
  ~TMainForm() override;

  QSystemTrayIcon* RzTrayIcon1 = nullptr;
  QPushButton* btnUpgrade = nullptr;
  QTreeWidget* lvUpgradeFiles = nullptr;
  QProgressBar* pgrCurrProgress = nullptr;
  QLabel* lbInfo = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lbCurrFile = nullptr;
  QLabel* Label4 = nullptr;
  QTimer* timerStart = nullptr;

 private:
  window::UpdateFlow flow_{*this};

 public:
  /// The engine; nullptr when the settings made none, and once closed.
  TQuorvaneUpgrade* Upgrader = nullptr;
  /// Where IsUpgrade is written; tests put a failing one in its place.
  IFileSystem*& IniFileSystem = flow_.IniFileSystem;

  /// The button's start marker: 9 once an update has been started.
  int Tag() const { return flow_.Tag(); }
  void btnUpgradeClick() { flow_.ButtonClicked(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CreateControls();
  void FormDestroy();
  void TrayActivated(int reason);
  void RestoreFromTray();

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

  bool painted_ = false;
};

/// "%.n KB" of a file size: kilobytes rounded half up, at least 1, with the
/// locale's thousands separator.
std::string SizeText(int64_t fileSize, const QLocale& locale);

/// The separator the locale writes between groups of digits, empty when it
/// writes none.
std::string GroupSeparatorOf(const QLocale& locale);

using window::CaptionOf;

}  // namespace qv
