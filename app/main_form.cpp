#include "app/main_form.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>

#include "app/auto_run.h"
#include "app/program.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "settings/upgrade_settings.h"

namespace qv {
namespace {

const char* const kClose = "关闭";
const char* const kStart = "开始更新";
const char* const kWaiting = "等待更新";
const char* const kUpdating = "正在更新";
const char* const kUpdated = "更新完成";
constexpr int kStatusColumn = 2;
// lbInfo must not run under the button.
constexpr int kInfoMaxWidth = 365;
constexpr int kCurrFileMaxWidth = 384;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  // Texts come from the server: never markup.
  label->setTextFormat(Qt::PlainText);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The breaks a label would honour, and U+009C, which elidedText reads as
// the end of a shorter variant of the text.
bool IsLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
         c == QChar(0x9c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

}  // namespace

QString OneLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!IsLineBreak(text[i])) {
      line += text[i];
      continue;
    }
    line += u' ';
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  return line;
}

namespace {

// A label keeps its size to its text, on one line and never past maxWidth:
// a longer text is elided, and a text that is not shown as it is shows
// whole as the tooltip.
void SetLabelText(QLabel* label, const std::string& text, int maxWidth, Qt::TextElideMode mode) {
  const QString full = Q(text);
  const QString shown = label->fontMetrics().elidedText(OneLine(full), mode, maxWidth);
  label->setText(shown);
  label->setToolTip(shown == full ? QString()
                                  : Qt::convertFromPlainText(full, Qt::WhiteSpaceNormal));
  label->adjustSize();
}

// StatusNotifierItem trays report one activation for a click and never a
// double click.
bool TrayReportsSingleActivationOnly() {
  const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus != nullptr &&
         bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

}  // namespace

std::string SizeText(int64_t fileSize, const QLocale& locale) {
  double kb = static_cast<double>(fileSize) / 1024.0;
  if (kb < 1) kb = 1;
  const auto rounded = static_cast<qlonglong>(std::floor(kb + 0.5));
  return (locale.toString(rounded) + QStringLiteral(" KB")).toStdString();
}

std::string HeldErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string CaptionOf(const std::string& title) {
  if (title.size() <= 255) return title;
  size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  return title.substr(0, end);
}

TMainForm::TMainForm(const std::vector<std::string>& args) {
  CreateControls();
  FormCreate(args);
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(458, 204);
  setWindowTitle(QStringLiteral("QuorvaneUpgrade"));

  lbInfo = MakeLabel(this, "lbInfo", "正在检测更新...", 8, 8);
  btnUpgrade = new QPushButton(QString::fromUtf8(kStart), this);
  btnUpgrade->setObjectName(QStringLiteral("btnUpgrade"));
  btnUpgrade->setGeometry(379, 1, 75, 25);
  btnUpgrade->setEnabled(false);
  btnUpgrade->setProperty("Tag", 0);
  connect(btnUpgrade, &QPushButton::clicked, this, [this] { btnUpgradeClick(); });

  lvUpgradeFiles = new QTreeWidget(this);
  lvUpgradeFiles->setObjectName(QStringLiteral("lvUpgradeFiles"));
  lvUpgradeFiles->setGeometry(7, 29, 445, 121);
  lvUpgradeFiles->setColumnCount(3);
  lvUpgradeFiles->setHeaderLabels(
      {QStringLiteral("任务名称"), QStringLiteral("大小"), QStringLiteral("状态")});
  lvUpgradeFiles->setRootIsDecorated(false);
  lvUpgradeFiles->setUniformRowHeights(true);
  lvUpgradeFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvUpgradeFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvUpgradeFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QHeaderView* header = lvUpgradeFiles->header();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  const int widths[] = {250, 100, 70};
  const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter};
  for (int c = 0; c < 3; ++c) {
    lvUpgradeFiles->setColumnWidth(c, widths[c]);
    lvUpgradeFiles->headerItem()->setTextAlignment(c, aligns[c] | Qt::AlignVCenter);
  }
  // The selection stays as visible when the list has no focus.
  QPalette palette = lvUpgradeFiles->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight,
                   palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  lvUpgradeFiles->setPalette(palette);

  Label2 = MakeLabel(this, "Label2", "当前任务:", 5, 159);
  lbCurrFile = MakeLabel(this, "lbCurrFile", "", 68, 159);
  Label4 = MakeLabel(this, "Label4", "更新进度:", 5, 179);
  pgrCurrProgress = new QProgressBar(this);
  pgrCurrProgress->setObjectName(QStringLiteral("pgrCurrProgress"));
  pgrCurrProgress->setGeometry(67, 175, 385, 18);
  pgrCurrProgress->setRange(0, 100);
  pgrCurrProgress->setTextVisible(false);
  setTabOrder(btnUpgrade, lvUpgradeFiles);
  setTabOrder(lvUpgradeFiles, pgrCurrProgress);

  timerStart = new QTimer(this);
  timerStart->setInterval(10);
  timerStart->setSingleShot(true);
  connect(timerStart, &QTimer::timeout, this, [this] { timerStartTimer(); });

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    RzTrayIcon1 = new QSystemTrayIcon(QApplication::windowIcon(), this);
    connect(RzTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { TrayActivated(r); });
    RzTrayIcon1->show();
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TMainForm::FormCreate(const std::vector<std::string>& args) {
  const UpgradeSettings s = ReadUpgradeSettings(args, IniFileName, windowTitle().toStdString());
  DeleteBackupCopy(ExeFileName);
  lbCurrFile->clear();
  pgrCurrProgress->setValue(0);
  ApplicationTitle = s.AppName;
  AutoExitFlag = s.AutoExit;
  AutoUpgradeFlag = s.AutoUpgrade;
  setWindowTitle(Q(CaptionOf(ApplicationTitle)));
  AutoRunList = s.AutoRunList;
  try {
    Upgrader = MakeUpgrader(s, AppPath);
  } catch (const std::exception& e) {
    // No engine, no check: the window stays as it is until closed.
    ShowException(e.what());
  }
  if (Upgrader) {
    Upgrader->OnFileStarted = [this](TQuorvaneUpgrade&) { FileStarted(); };
    Upgrader->OnProgressChanged = [this](TQuorvaneUpgrade&) { ProgressChanged(); };
    Upgrader->OnFileFinished = [this](TQuorvaneUpgrade&) { FileFinished(); };
  }
  // timerStart runs once the window has been painted (see paintEvent).
  UpgradeTimer = std::make_unique<TThreadTimer>();
  UpgradeTimer->Interval = 10;
  UpgradeTimer->OnTimer = [this](TThreadTimer& sender) { DoUpgrade(sender); };
}

void TMainForm::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  // The check blocks this thread: it starts only once the window in its
  // Checking state is on the screen.
  if (!painted_) {
    painted_ = true;
    timerStart->start();
  }
}

void TMainForm::SetInfo(const std::string& text) {
  SetLabelText(lbInfo, text, kInfoMaxWidth, Qt::ElideRight);
}

void TMainForm::timerStartTimer() {
  timerStart->stop();
  if (!Upgrader) return;
  bool succeeded = false;
  try {
    succeeded = Upgrader->CheckForUpdates();
  } catch (const std::exception& e) {
    ShowException(e.what());
    return;  // Check broken off: the button stays disabled for good
  }
  bool started = false;
  if (succeeded && Upgrader->PendingCount <= 0) {
    SetInfo("已经是最新版本");
    btnUpgrade->setText(QString::fromUtf8(kClose));
    if (AutoExitFlag) close();
  } else if (succeeded) {
    SetInfo(Format("检测到%d项更新.", Upgrader->PendingCount));
    FillFileList(lvUpgradeFiles);
    if (AutoUpgradeFlag) {
      btnUpgradeClick();
      started = true;
    }
  } else {
    SetInfo(Upgrader->ErrorText);
    btnUpgrade->setText(QString::fromUtf8(kClose));
  }
  if (!started) btnUpgrade->setEnabled(true);
}

int TMainForm::Tag() const { return btnUpgrade->property("Tag").toInt(); }

void TMainForm::btnUpgradeClick() {
  if (btnUpgrade->text() != QString::fromUtf8(kClose)) {
    btnUpgrade->setProperty("Tag", 9);
    if (lvUpgradeFiles->topLevelItemCount() > 0)
      lvUpgradeFiles->setCurrentItem(lvUpgradeFiles->topLevelItem(0));
    btnUpgrade->setEnabled(false);
    UpgradeTimer->Enabled = true;
    WriteIsUpgrade("True");  // the update goes on even when this fails
    return;
  }
  if (WriteIsUpgrade("False")) close();
}

bool TMainForm::WriteIsUpgrade(const char* value) {
  try {
    WriteIniString(IniFileName, kIniSection, "IsUpgrade", value, *IniFileSystem);
    return true;
  } catch (const Exception& e) {
    ShowException(e.what());
    return false;
  }
}

void TMainForm::DoUpgrade(TThreadTimer& sender) {
  sender.Enabled = false;
  if (sender.Terminated() || !Upgrader) return;
  const bool succeeded = Upgrader->RunAndWait();
  if (sender.Terminated()) return;  // the window is closing: nothing more to show
  MainThread::Synchronize([this, succeeded] {
    if (!closing_) ShowOutcome(succeeded);
  });
}

void TMainForm::ShowOutcome(bool succeeded) {
  if (succeeded) {
    SetInfo(kUpdated);
    pgrCurrProgress->setValue(100);
    if (AutoExitFlag) {
      close();
      return;
    }
  }
  if (Upgrader->Status == 2) {
    SetInfo(Upgrader->ErrorText);
  } else if (!succeeded && Upgrader->FatalException()) {
    // A run that ended through an error says which, however it ended.
    SetInfo(HeldErrorText(Upgrader->FatalException()));
  }
  btnUpgrade->setText(QString::fromUtf8(kClose));
  btnUpgrade->setEnabled(true);
}

void TMainForm::FillFileList(QTreeWidget* view) {
  view->clear();
  const QLocale locale = QLocale::system();
  for (int i = 0; i < Upgrader->PendingCount; ++i) {
    const TQVFileObject& entry = *Upgrader->PendingFiles[static_cast<size_t>(i)].Object;
    auto* item = new QTreeWidgetItem(view);
    item->setText(0, Q(entry.FileName));
    item->setText(1, Q(SizeText(entry.FileSize, locale)));
    item->setText(kStatusColumn, QString::fromUtf8(kWaiting));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(kStatusColumn, Qt::AlignHCenter | Qt::AlignVCenter);
  }
}

void TMainForm::FileStarted() {
  if (QTreeWidgetItem* item = lvUpgradeFiles->topLevelItem(Upgrader->CurrentIndex)) {
    lvUpgradeFiles->setCurrentItem(item);
    lvUpgradeFiles->scrollToItem(item);
    item->setText(kStatusColumn, QString::fromUtf8(kUpdating));
  }
  SetLabelText(lbCurrFile, Upgrader->CurrentName, kCurrFileMaxWidth, Qt::ElideMiddle);
  pgrCurrProgress->setValue(0);
}

void TMainForm::ProgressChanged() {
  pgrCurrProgress->setValue(static_cast<int>(Upgrader->Progress * 100));
}

void TMainForm::FileFinished() {
  if (QTreeWidgetItem* item = lvUpgradeFiles->topLevelItem(Upgrader->CurrentIndex))
    item->setText(kStatusColumn, QString::fromUtf8(kUpdated));
  pgrCurrProgress->setValue(100);
}

void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // With a tray icon, a minimised window leaves the taskbar and shows only
  // as that icon.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && RzTrayIcon1 != nullptr &&
      RzTrayIcon1->isVisible())
    QTimer::singleShot(0, this, [this] { hide(); });
}

void TMainForm::TrayActivated(int reason) {
  if (reason == QSystemTrayIcon::DoubleClick ||
      (reason == QSystemTrayIcon::Trigger && TrayReportsSingleActivationOnly()))
    RestoreFromTray();
}

void TMainForm::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::FormDestroy() {
  closing_ = true;
  // A run under way ends at once and puts nothing more in place; a run
  // about to start ends before its first file.
  if (Upgrader) Upgrader->Stop();
  UpgradeTimer.reset();  // waits for DoUpgrade, carrying out the last notifications
  if (Tag() == 9) StartAutoRunApps(AppPath, AutoRunList);
  AutoRunList.clear();
  Upgrader.reset();
  if (RzTrayIcon1 != nullptr) RzTrayIcon1->hide();
}

}  // namespace qv
