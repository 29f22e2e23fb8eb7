// Starting the host application's programs when the window closes.
#pragma once

#include <string>
#include <vector>

namespace qv {

/// The file an AutoRunApps entry names: appPath followed by the entry, its
/// backslashes made "/" as for manifest names.
std::string AutoRunPath(const std::string& appPath, const std::string& entry);

/// Starts each entry in order and does not wait: an executable file directly
/// as a detached process with no arguments (never through a shell command
/// line), anything else with the desktop's default handler. Failures are
/// ignored.
void StartAutoRunApps(const std::string& appPath, const std::vector<std::string>& entries);

}  // namespace qv
