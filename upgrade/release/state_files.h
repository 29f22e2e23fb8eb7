// The files the updater keeps for itself in the program folder. A release
// never lists them: the server will not publish them and the client drops
// them from a manifest.
#pragma once

#include <string_view>

namespace qv {

/// Name of the key file beside the program, and of the file that keeps the
/// highest sequence accepted so far.
inline constexpr const char* kKeyFileName = "UpgradeKey.pub";
inline constexpr const char* kSequenceFileName = "UpgradeKey.seq";

/// Kept while the folder is between releases: a signed release accepted, a
/// run of it not yet complete. Its suffix keeps it out of every release.
inline constexpr const char* kUnfinishedReleaseFileName = "UpgradeKey.seq.@_part";

/// The cache's name in the program folder. Its suffix is one the manifest
/// builder, the server and the client refuse as a release file, so no
/// release can overwrite it or be told it is current.
inline constexpr const char* kDigestCacheFileName = "UpgradeDigests.cache";

/// True for a name, relative to the program folder with "/" between
/// folders, that is the updater's own: UpgradeKey.seq or the digest cache
/// at the top, or a name whose last part ends in ".@_tmp", ".@_swp" or
/// ".@_part"; letters compared as this system compares names (on Windows
/// "UPGRADEKEY.SEQ" is the sequence file).
bool IsStateFileName(std::string_view relativeName);

/// IsStateFileName with letter case ignored on every system: what a
/// publisher refuses, since a release may reach Windows folders.
bool IsStateFileNameInAnyCase(std::string_view relativeName);

}  // namespace qv
