// The manifest text exactly as the updater reads it: the header
// "<mode>|<version>", then "name|size|md5|attributes" per file, every line
// ended by CR LF (the updater reads one final break as no extra line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/release_entry.h"

namespace qv::server {

/// Read-only and archive (33) for a file nobody may write, archive (32) else.
int32_t AttributesOf(uint32_t mode);

/// Raises PublishError for what the header cannot carry: a mode outside 0-9,
/// a version with a line break or NUL, and mode 1 with an empty version,
/// which a fresh host folder would take as already installed.
void CheckHeader(int mode, const std::string& version);

/// The whole manifest; entries are listed in the order given.
std::string ManifestText(int mode, const std::string& version,
                         const std::vector<ReleaseEntry>& entries);

}  // namespace qv::server
