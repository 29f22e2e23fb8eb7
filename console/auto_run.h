// The host's programs after a run, started as the window starts them.
#pragma once

#include <string>
#include <vector>

namespace qv::console {

/// Each entry in order, without waiting: an executable file directly with
/// no arguments (never through a shell), anything else with xdg-open.
/// Failures are ignored.
void StartAutoRunApps(const std::string& appPath, const std::vector<std::string>& entries);

}  // namespace qv::console
