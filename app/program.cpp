/*
 * Holds the program-wide names and sets up what the Qt window relies on: its look, the error box
 * and the path by which other threads' calls reach the main thread. The program entry calls
 * ApplySkin and InstallMainThreadHandOver before it creates the form. Errors all end in
 * ShowErrorBox, which picks between a hook, standard error and a real box.
 */
#include "app/program.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/main_thread.h"

// Kept outside the namespace because Q_INIT_RESOURCE declares a global function and does not work
// inside one.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace qv {

std::string ExeFileName;
std::string IniFileName;
std::string ApplicationTitle;

namespace {

// A local static is built on first use, so the hook exists however early it is set.
std::function<void(const std::string&, const std::string&)>& BoxHook() {
  static std::function<void(const std::string&, const std::string&)> hook;
  return hook;
}

bool Unattended() {
  const char* v = std::getenv("QUORVANE_UNATTENDED");
  // Only the exact value "1" counts; "true" or an empty value still shows the box.
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

void SetErrorBoxHook(std::function<void(const std::string&, const std::string&)> hook) {
  BoxHook() = std::move(hook);
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
  // The hook is asked first, so a recorder also gets the texts of an unattended run.
  if (BoxHook()) {
    BoxHook()(caption, text);
    return;
  }
  if (Unattended()) {
    std::fprintf(stderr, "%s %s\n", caption.c_str(), text.c_str());
    return;
  }
  // Owned by the window, which stays on top of everything else: an unowned
  // box would open behind it.
  QWidget* owner = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("MainForm") && w->isVisible()) owner = w;
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, owner);
  box.exec();
}

void ApplySkin(QApplication& app) {
  // The resources live in a static library: they are registered by hand.
  InitAppResources();
  app.setStyle(QStringLiteral("Fusion"));
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  app.setFont(font);
  QFile skin(QStringLiteral(":/skin.qss"));
  if (skin.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(skin.readAll()));
  app.setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
}

void InstallMainThreadHandOver() {
  MainThread::MakeCurrent();
  // Other threads may call the hook: it only queues an event, and CheckSynchronize then runs on
  // the thread of qApp.
  MainThread::SetWakeHook([] {
    QMetaObject::invokeMethod(
        qApp, [] { MainThread::CheckSynchronize(); }, Qt::QueuedConnection);
  });
}

void ShowException(const std::string& message) {
  ShowErrorBox(ApplicationTitle, WithPeriod(message));
}

}  // namespace qv
