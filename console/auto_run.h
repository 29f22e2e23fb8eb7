// The host's programs after a run, started as the window starts them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qv::console {

/// Each entry in order, without waiting: an executable file directly with
/// no arguments (never through a shell), anything else with xdg-open.
/// Failures are ignored; started is told of each program that did start.
void StartAutoRunApps(const std::string& appPath, const std::vector<std::string>& entries,
                      const std::function<void(const std::string&)>& started);

}  // namespace qv::console
