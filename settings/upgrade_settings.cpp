/*
 * Turns the raw setting texts into typed values and hands them to the engine. ReadUpgradeSettings
 * loads and derives in one call, and MakeUpgrader then builds an engine from the result. The
 * remaining functions find the window's ini file and record in an ini file whether an upgrade was
 * started.
 */
#include "settings/upgrade_settings.h"

#include "platform/ini_file.h"
#include "platform/paths.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {

namespace {
// The window's executable; its settings file name follows from it.
constexpr const char* kWindowExecutable = "QuorvaneUpgrade";
}  // namespace

// Does no checks of its own: bad text has become a fallback value by the time it is stored.
// AppName, ServerHost and UpdateUrl are copied as they are.
UpgradeSettings DeriveSettings(const TUpgradeSettings& raw) {
  UpgradeSettings s;
  s.AppName = raw.AppName;
  s.ServerHost = raw.ServerHost;
  s.ServerPort = PortFromText(raw.ServerPort);
  s.AutoExit = FlagFromText(raw.AutoExit);
  s.AutoUpgrade = FlagFromText(raw.AutoUpgrade);
  s.AutoRunList = SplitAutoRunApps(raw.AutoRunApps);
  s.ReadTimeout = ReadTimeoutFromText(raw.ReadTimeout);
  s.DigestCache = DigestCacheFromText(raw.DigestCache);
  s.DeltaUpdates = DeltaUpdatesFromText(raw.DeltaUpdates);
  s.UpdateUrl = raw.UpdateUrl;
  return s;
}

UpgradeSettings ReadUpgradeSettings(const std::vector<std::string>& args,
                                    const std::string& iniFileName,
                                    const std::string& defaultAppName) {
  return DeriveSettings(LoadSettings(args, iniFileName, defaultAppName));
}

std::unique_ptr<TQuorvaneUpgrade> MakeUpgrader(const UpgradeSettings& settings,
                                               const std::string& appPath) {
  auto upgrader =
      std::make_unique<TQuorvaneUpgrade>(settings.ServerHost, settings.ServerPort, appPath);
  // Only the connection and download settings go to the engine; AppName, AutoExit, AutoUpgrade and
  // AutoRunList stay with the caller.
  upgrader->ReadTimeout = settings.ReadTimeout;
  upgrader->DigestCacheEnabled = settings.DigestCache;
  upgrader->DeltaUpdates = settings.DeltaUpdates;
  upgrader->UpdateUrl = settings.UpdateUrl;
  return upgrader;
}

std::string WindowIniFileName(const std::string& folder) {
  // Uses the same rule as IniFileNameFor, so a change there moves this file name too.
  return IniFileNameFor(folder + ProgramFileName(kWindowExecutable));
}

void WriteIsUpgrade(const std::string& iniFileName, bool started, IFileSystem& fs) {
  WriteIniString(iniFileName, kIniSection, "IsUpgrade", started ? "True" : "False", fs);
}

}  // namespace qv
