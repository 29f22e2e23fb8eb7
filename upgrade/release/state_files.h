// The files the updater keeps for itself in the program folder. A release
// never lists them: the server will not publish them and the client drops
// them from a manifest.
#pragma once

#include <string_view>

namespace qv {

/// True for a name, relative to the program folder with "/" between
/// folders, that is the updater's own: UpgradeKey.seq or the digest cache
/// at the top, or a
/// name whose last part ends in ".@_tmp", ".@_swp" or ".@_part".
bool IsStateFileName(std::string_view relativeName);

}  // namespace qv
