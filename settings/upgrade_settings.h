// The settings as the front ends use them: read once and turned into typed
// values by one set of rules, so the window and the console cannot drift.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace qv {

class IFileSystem;
class TQuorvaneUpgrade;

struct UpgradeSettings {
  /// The application title; empty stays empty.
  std::string AppName;
  /// Handed to the engine unchanged, even when empty.
  std::string ServerHost;
  int32_t ServerPort = 9001;
  bool AutoExit = false;
  bool AutoUpgrade = false;
  /// Programs to start after an update, relative to the program folder.
  std::vector<std::string> AutoRunList;
  /// Seconds; 0 waits without end.
  int ReadTimeout = 60;
  /// Whether the check may answer from its digest cache.
  bool DigestCache = true;
  /// Unset: only a signed folder uses the server's extensions.
  std::optional<bool> DeltaUpdates;
  /// The base URL of a static release tree; when set it takes the place
  /// of ServerHost and ServerPort. Handed to the engine unchanged.
  std::string UpdateUrl;
};

/// The derivation rules applied to the texts as found.
UpgradeSettings DeriveSettings(const TUpgradeSettings& raw);

/// LoadSettings, then DeriveSettings. args are the program's arguments
/// without the program path.
UpgradeSettings ReadUpgradeSettings(const std::vector<std::string>& args,
                                    const std::string& iniFileName,
                                    const std::string& defaultAppName);

/// The engine for these settings over appPath (ending with "/"), not
/// connected yet.
std::unique_ptr<TQuorvaneUpgrade> MakeUpgrader(const UpgradeSettings& settings,
                                               const std::string& appPath);

/// The window's settings file in folder (ending with "/"): the name the
/// window's executable derives for itself.
std::string WindowIniFileName(const std::string& folder);

/// Writes IsUpgrade ("True" or "False") into the settings file. Raises
/// "Unable to write to <path>" when it cannot.
void WriteIsUpgrade(const std::string& iniFileName, bool started, IFileSystem& fs);

}  // namespace qv
