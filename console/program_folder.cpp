#include "console/program_folder.h"

#include "platform/input_file.h"
#include "platform/paths.h"
#include "settings/upgrade_settings.h"

namespace qv::console {

bool FindProgramFolder(const Options& options, const std::string& exePath, ProgramFolder& out,
                       std::string& error) {
  const std::string own = FolderOf(exePath);
  if (!options.folder.empty()) {
    // Resolved once, by the system: "link/.." names the folder above the
    // link's target, not the one the text seems to; the lock and every name
    // of the run then agree on one folder. Absolute too: the engine bounds
    // every name by this folder.
    const auto real = ResolvedFolder(options.folder);
    if (!real) {
      error = "no such folder: " + options.folder;
      return false;
    }
    out.path = WithSlash(*real);
    out.own = out.path == own;
  } else {
    out.path = own;
    out.own = true;
    if (!FileExists(WindowIniFileName(own)) &&
        !FileExists(own + ProgramFileName("QuorvaneUpgrade"))) {
      error = own + " is not a program folder (neither " + FileNameOf(WindowIniFileName(own)) +
              " nor " + ProgramFileName("QuorvaneUpgrade") +
              " is there): name one with --folder DIR";
      return false;
    }
  }
  out.iniFileName = WindowIniFileName(out.path);
  if (options.settingsArgs.empty() && !FileExists(out.iniFileName)) {
    error = "settings file " + out.iniFileName + " not found, and no -Key=value settings given";
    return false;
  }
  return true;
}

}  // namespace qv::console
