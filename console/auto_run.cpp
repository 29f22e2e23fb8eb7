#include "console/auto_run.h"

#include "platform/paths.h"
#include "platform/program_launcher.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::console {

void StartAutoRunApps(const std::string& appPath, const std::vector<std::string>& entries,
                      const std::function<void(const std::string&)>& started) {
  for (const std::string& entry : entries) {
    // A device or another drive is no program of ours.
    const auto name = ListedNameText(entry);
    if (!name || !ListedNameAllowed(*name)) continue;
    const std::string path = LocalPathOf(appPath, *name);
    if (OpenWithShell(path)) started(path);
  }
}

}  // namespace qv::console
