// Listed names that differ only in letter case: two files on Linux, one on
// Windows, where the updater refuses a release that lists both.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/release_entry.h"

namespace qv::server {

/// Each pair of entries whose files' names below the release folder are
/// equal once ASCII letters are folded, by their listed names.
std::vector<std::pair<std::string, std::string>> CaseTwins(
    const std::vector<ReleaseEntry>& entries);

}  // namespace qv::server
