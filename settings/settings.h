// The updater's settings: taken from the command line when it holds any
// argument, otherwise from the ini file beside the program, never from both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

/// The texts as found, before any derivation.
struct TUpgradeSettings {
  std::string AppName;
  std::string ServerHost;
  std::string ServerPort;
  std::string AutoExit;
  std::string AutoUpgrade;
  std::string AutoRunApps;
  std::string ReadTimeout;
  std::string DigestCache;
  std::string DeltaUpdates;
  std::string UpdateUrl;
};

inline constexpr const char* kIniSection = "UpgradeConfig";

/// args are the program's arguments without the program path.
TUpgradeSettings LoadSettings(const std::vector<std::string>& args, const std::string& iniFileName,
                              const std::string& defaultAppName);

/// Every double quote removed, as the Windows command-line splitting leaves
/// an argument (-AppName="My App" gives -AppName=My App).
std::string StripQuotes(const std::string& arg);

/// True exactly when text, with A-Z made lowercase, is "true".
bool FlagFromText(const std::string& text);
/// The digest cache stays on unless text, with A-Z made lowercase, is
/// "false": turning it off takes a deliberate word.
bool DigestCacheFromText(const std::string& text);
/// Whether a folder may use the server's extensions: true or false when
/// text, with A-Z made lowercase, is "true" or "false"; otherwise nothing,
/// and only a signed folder does.
std::optional<bool> DeltaUpdatesFromText(const std::string& text);
/// The port number, or 9001 when text is not an integer.
int32_t PortFromText(const std::string& text);
/// Seconds to wait for reply bytes: 60 when missing, not an integer or
/// below zero; 0 means no limit.
int ReadTimeoutFromText(const std::string& text);
/// The programs to start at close: "|"-separated, blanks also separate,
/// double quotes group.
std::vector<std::string> SplitAutoRunApps(const std::string& text);

/// The settings file of an executable: its path without the last four
/// characters (UTF-8 characters, not bytes), followed by ".ini".
std::string IniFileNameFor(const std::string& exeFileName);
/// Deletes a leftover "<exe>.bak" copy; failures are ignored.
void DeleteBackupCopy(const std::string& exeFileName);

}  // namespace qv
