/*
 * Builds the Qt window and turns the calls of the flow it owns into changes of its controls.
 * Control starts in the constructor, which creates the controls and then opens the flow; the first
 * paint starts a short timer, and that timer runs the check. From then on the button click goes
 * into the flow, and results come back through the setters, which address list rows by their
 * index. Closing goes through FormDestroy, which finishes the flow while the controls still exist.
 */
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

#include "app/auto_run.h"
#include "app/program.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "window/size_text.h"
#include "window/texts.h"

namespace qv {
namespace {

// Must match the order of the header labels in CreateControls; SetRows and SetRowStatus both write
// through it.
constexpr int kStatusColumn = 2;
// lbInfo must not run under the button.
constexpr int kInfoMaxWidth = 365;
// The label starts at 68, so its longest text ends at 452, level with the right edge of the list
// (7 + 445) and of the progress bar (67 + 385).
constexpr int kCurrFileMaxWidth = 384;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  // Texts come from the server: never markup.
  label->setTextFormat(Qt::PlainText);
  // Only the position is given. The size comes from adjustSize, and SetLabelText repeats that call
  // after each change of text.
  label->move(left, top);
  label->adjustSize();
  return label;
}

// A label keeps its size to its text, on one line and never past maxWidth:
// a longer text is elided, and a text that is not shown as it is shows
// whole as the tooltip.
void SetLabelText(QLabel* label, const window::DisplayText& text, int maxWidth,
                  Qt::TextElideMode mode) {
  const QString whole = Q(text.whole);
  // Only the single-line form is cut. The result is compared with the whole text, so a text whose
  // line form differs gets a tooltip even when nothing was elided.
  const QString shown = label->fontMetrics().elidedText(Q(text.line), mode, maxWidth);
  label->setText(shown);
  label->setToolTip(shown == whole ? QString()
                                   : Qt::convertFromPlainText(whole, Qt::WhiteSpaceNormal));
  label->adjustSize();
}

// StatusNotifierItem trays report one activation for a click and never a
// double click.
bool TrayReportsSingleActivationOnly() {
  // The interface is null when there is no session bus; the answer is then false and a restore
  // takes a double click.
  const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus != nullptr &&
         bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

}  // namespace

// A locale can have a separator and still be told to leave it out, so the number option is asked
// before the character.
std::string GroupSeparatorOf(const QLocale& locale) {
  if (locale.numberOptions() & QLocale::OmitGroupSeparator) return {};
  return locale.groupSeparator().toStdString();
}

std::string SizeText(int64_t fileSize, const QLocale& locale) {
  return window::SizeText(fileSize, GroupSeparatorOf(locale));
}

TMainForm::TMainForm(const std::vector<std::string>& args) {
  // The controls come first: the setters use them without a null check, and Open is given the
  // window title that CreateControls sets.
  CreateControls();
  flow_.Open(args, {ExeFileName, IniFileName, AppPath}, windowTitle().toStdString(),
             GroupSeparatorOf(QLocale::system()));
  ApplicationTitle = flow_.Title();
  Upgrader = flow_.Upgrader();
}

// The body runs before members and child widgets are destroyed, so the flow can still reach the
// controls while it finishes.
TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::CreateControls() {
  // ShowErrorBox in app/program.cpp looks for a visible top-level widget with exactly this name to
  // own its box. After a rename here alone, the box would open without an owner.
  setObjectName(QStringLiteral("MainForm"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(458, 204);
  setWindowTitle(QStringLiteral("QuorvaneUpgrade"));

  lbInfo = MakeLabel(this, "lbInfo", window::kChecking, 8, 8);
  btnUpgrade = new QPushButton(QString::fromUtf8(window::kStart), this);
  btnUpgrade->setObjectName(QStringLiteral("btnUpgrade"));
  // lbInfo starts at 8 and may be 365 wide, so it ends at 373 at the latest, 6 pixels before the
  // button.
  btnUpgrade->setGeometry(379, 1, 75, 25);
  // A click before the check has run would reach the flow too early; SetButton enables the button
  // when the flow says so.
  btnUpgrade->setEnabled(false);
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
  // Together 420 of the list's 445 pixels. The last section does not stretch, so the rest stays
  // free for the frame and a vertical scroll bar.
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
  // Matches the percentages passed to SetProgress; QProgressBar ignores a value outside its range.
  pgrCurrProgress->setRange(0, 100);
  pgrCurrProgress->setTextVisible(false);
  setTabOrder(btnUpgrade, lvUpgradeFiles);
  setTabOrder(lvUpgradeFiles, pgrCurrProgress);

  // Only prepared here; the first paintEvent starts it.
  timerStart = new QTimer(this);
  timerStart->setInterval(10);
  timerStart->setSingleShot(true);
  connect(timerStart, &QTimer::timeout, this, [this] {
    timerStart->stop();
    flow_.Check();
  });

  // Without a tray the pointer stays null, and changeEvent then leaves a minimised window in the
  // taskbar, where the user can still reach it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // The icon is read once, so ApplySkin must have set the application's icon before the form is
    // built.
    RzTrayIcon1 = new QSystemTrayIcon(QApplication::windowIcon(), this);
    connect(RzTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { TrayActivated(r); });
    RzTrayIcon1->show();
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available area leaves out panels and docks. For an area of 1920 by 1040 at the origin
    // the centre is (959, 519), less (229, 102), which puts the window at (730, 417).
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TMainForm::paintEvent(QPaintEvent*) {
  // A QWidget subclass does not draw a style sheet's background by itself; this primitive does it,
  // so that the skin can colour the window.
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  // The check blocks this thread: it starts only once the window in its
  // Checking state is on the screen.
  if (!painted_) {
    // Painting happens again whenever the window is uncovered or updated; the flag keeps the check
    // to one start.
    painted_ = true;
    timerStart->start();
  }
}

void TMainForm::SetCaption(const std::string& caption) { setWindowTitle(Q(caption)); }

void TMainForm::SetInfo(const window::DisplayText& text) {
  SetLabelText(lbInfo, text, kInfoMaxWidth, Qt::ElideRight);
}

void TMainForm::SetButton(const std::string& text, bool enabled) {
  btnUpgrade->setText(Q(text));
  btnUpgrade->setEnabled(enabled);
}

void TMainForm::SetRows(const std::vector<window::FileRow>& rows) {
  lvUpgradeFiles->clear();
  for (const window::FileRow& row : rows) {
    // Building the item with the tree as parent appends it and gives it to the tree, whose clear()
    // deletes it. Do not keep item pointers across SetRows.
    auto* item = new QTreeWidgetItem(lvUpgradeFiles);
    item->setText(0, Q(row.name));
    item->setText(1, Q(row.size));
    item->setText(kStatusColumn, Q(row.status));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(kStatusColumn, Qt::AlignHCenter | Qt::AlignVCenter);
  }
}

void TMainForm::SetRowStatus(int row, const std::string& status) {
  // topLevelItem gives null for an index outside the list, so an unknown row is ignored here and
  // in the two methods below.
  if (QTreeWidgetItem* item = lvUpgradeFiles->topLevelItem(row))
    item->setText(kStatusColumn, Q(status));
}

void TMainForm::SelectRow(int row) {
  if (QTreeWidgetItem* item = lvUpgradeFiles->topLevelItem(row))
    lvUpgradeFiles->setCurrentItem(item);
}

void TMainForm::ScrollToRow(int row) {
  if (QTreeWidgetItem* item = lvUpgradeFiles->topLevelItem(row)) lvUpgradeFiles->scrollToItem(item);
}

void TMainForm::SetCurrentFile(const window::DisplayText& name) {
  // Elided in the middle, which keeps both the start of the name and its extension readable.
  SetLabelText(lbCurrFile, name, kCurrFileMaxWidth, Qt::ElideMiddle);
}

void TMainForm::SetProgress(int percent) { pgrCurrProgress->setValue(percent); }

void TMainForm::ShowError(const std::string& caption, const std::string& text) {
  ShowErrorBox(caption, text);
}

void TMainForm::Close() { close(); }

void TMainForm::StartAutoRunApps(const std::string& appPath,
                                 const std::vector<std::string>& entries) {
  // The qualifier is needed: without it the name finds this member, which would call itself
  // without end.
  qv::StartAutoRunApps(appPath, entries);
}

// The hide waits for the event loop, so the window is not hidden while its state change is still
// being delivered. With the form as context, the call is dropped if the form is destroyed first.
void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // With a tray icon, a minimised window leaves the taskbar and shows only
  // as that icon.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && RzTrayIcon1 != nullptr &&
      RzTrayIcon1->isVisible())
    QTimer::singleShot(0, this, [this] { hide(); });
}

void TMainForm::TrayActivated(int reason) {
  // Where the tray does report double clicks, a single click does nothing.
  if (reason == QSystemTrayIcon::DoubleClick ||
      (reason == QSystemTrayIcon::Trigger && TrayReportsSingleActivationOnly()))
    RestoreFromTray();
}

void TMainForm::RestoreFromTray() {
  // showNormal both shows the hidden window and clears its minimised state; show() alone would
  // keep it minimised.
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::FormDestroy() {
  // Finish comes before the pointer is cleared, because Upgrader only borrows the engine from the
  // flow.
  flow_.Finish();
  Upgrader = nullptr;
  if (RzTrayIcon1 != nullptr) RzTrayIcon1->hide();
}

}  // namespace qv
