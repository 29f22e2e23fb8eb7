// Which folder the console acts on, and where its settings come from.
#pragma once

#include <string>

#include "console/options.h"

namespace qv::console {

struct ProgramFolder {
  /// Ends with "/".
  std::string path;
  /// The window's settings file in that folder.
  std::string iniFileName;
  /// True when the folder is the one this executable lives in.
  bool own = false;
};

/// --folder when given, else the folder of exePath, which must then be a
/// program folder (hold the settings file or the window's executable): a
/// packaged console in /usr/bin must never update /usr/bin. Settings from
/// the ini file need the file. False with a message otherwise.
bool FindProgramFolder(const Options& options, const std::string& exePath, ProgramFolder& out,
                       std::string& error);

}  // namespace qv::console
