// What the folder check asks of the disk, one implementation per system;
// for platform/ alone.
#pragma once

#include <string>

namespace qv {

enum class LevelKind { Missing, Plain, Link };

/// What is at path itself: nothing, a link (a junction too), or anything else.
LevelKind KindOfLevel(const std::string& path);

/// The path the system finally reaches for an existing path, every link
/// followed; "" when it cannot be told.
std::string FinalPathOf(const std::string& path);

/// HasFolderPrefix by the system's rule for names (Windows ignores letter case).
bool SameFolderPrefix(const std::string& folder, const std::string& path);

}  // namespace qv
