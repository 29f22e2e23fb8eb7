// The moment a check starts, as the file system of its folder stamps it,
// and whether a file's times prove its last change came before it.
#pragma once

#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace qv {

class IFileSystem;

/// The name of the marker the check makes in the program folder; a state
/// file name, so no release can list it.
inline constexpr const char* kStampMarkerName = "UpgradeDigests.mark.@_tmp";

/// Makes a new file in folder (whatever was at its name removed by that
/// name first, never through a link), reads back its identity as the file
/// system recorded it and removes it again; nothing when the folder cannot
/// be written.
std::optional<FileIdentity> TakeStampReference(IFileSystem& fs, const std::string& folder);

/// True when file's last change, by both its times, was stamped by the same
/// file system strictly before reference was: then it was made before
/// reference, and any change after reference carries other times.
bool StampedBefore(const FileIdentity& file, const FileIdentity& reference);

}  // namespace qv
