/*
 * Turns each auto-run entry into a path under the host's folder and starts it detached: an
 * executable file directly, anything else through xdg-open.
 */
#include "app/auto_run.h"

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/input_file.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {

std::string AutoRunPath(const std::string& appPath, const std::string& entry) {
  return LocalPathOf(appPath, entry);
}

void StartAutoRunApps(const std::string& appPath, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const std::string path = AutoRunPath(appPath, entry);
    const QString file = QString::fromStdString(path);
    // A document, a file without the execute permission and a missing path take the xdg-open
    // branch.
    if (FileExists(path) && ::access(path.c_str(), X_OK) == 0)
      QProcess::startDetached(file, {});
    else
      QProcess::startDetached(QStringLiteral("xdg-open"), {file});
  }
}

}  // namespace qv
