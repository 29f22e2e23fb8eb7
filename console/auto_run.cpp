#include "console/auto_run.h"

#include "platform/program_launcher.h"
#include "upgrade/quorvane_upgrade.h"

namespace qv::console {

void StartAutoRunApps(const std::string& appPath, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const std::string path = LocalPathOf(appPath, entry);
    if (IsExecutableFile(path))
      StartDetached(path, {});
    else
      StartDetached("xdg-open", {path});
  }
}

}  // namespace qv::console
