// The updater's one window: checks as soon as it is on screen, lists what is
// pending, updates on request (or at once), shows the progress the worker
// reports, records whether an update was started, and starts the host's
// programs when it closes after an update.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_timer.h"
#include "upgrade/run/quorvane_upgrade.h"

class QLabel;
class QLocale;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;

namespace qv {

class TMainForm : public QWidget {
 public:
  /// args are the program's arguments without the program path; the paths
  /// come from AppPath and IniFileName.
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
  std::vector<std::string> AutoRunList;
  bool AutoExitFlag = false;
  bool AutoUpgradeFlag = false;
  std::unique_ptr<TThreadTimer> UpgradeTimer;
  std::unique_ptr<TQuorvaneUpgrade> Upgrader;
  /// Where IsUpgrade is written; tests put a failing one in its place.
  IFileSystem* IniFileSystem = &RealFileSystem();

  /// The button's start marker: 9 once an update has been started.
  int Tag() const;
  /// Shows the file list from PendingFiles.
  void FillFileList(QTreeWidget* view);
  void btnUpgradeClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CreateControls();
  void FormCreate(const std::vector<std::string>& args);
  void FormDestroy();
  void timerStartTimer();
  void DoUpgrade(TThreadTimer& sender);
  void ShowOutcome(bool succeeded);
  void SetInfo(const std::string& text);
  bool WriteIsUpgrade(const char* value);
  void FileStarted();
  void ProgressChanged();
  void FileFinished();
  void TrayActivated(int reason);
  void RestoreFromTray();

  bool painted_ = false;
  bool closing_ = false;
};

/// "%.n KB" of a file size: kilobytes rounded half up, at least 1, with the
/// locale's thousands separator.
std::string SizeText(int64_t fileSize, const QLocale& locale);

/// text with every line break (CR LF, CR, LF and the other breaks Qt would
/// honour) turned into one space.
QString OneLine(const QString& text);

/// The message of the error a run ended through.
std::string HeldErrorText(const std::exception_ptr& error);

/// At most the first 255 bytes of a title, never cutting a character.
std::string CaptionOf(const std::string& title);

}  // namespace qv
