// UpgradeKey.seq.@_part: kept while the folder is between releases, from
// the check that accepted a signed release with files to fetch until a run
// of it completes. The accepted sequence alone cannot tell an older release
// served by a lagging cache from a folder left half on the new one.
#pragma once

#include <string>

namespace qv {

class IFileSystem;

/// True when the file is at path: the folder holds files of a release it
/// accepted and never completed. name is then the release object's hex name
/// of a static tree, or "" (a release from quorvane-server, or a file that
/// names none).
bool ReadUnfinishedRelease(const std::string& path, std::string& name);

/// Records that the release named name ("" for one from quorvane-server)
/// is under way (new file, then rename). Raises EFCreateError.
void WriteUnfinishedRelease(IFileSystem& fs, const std::string& path, const std::string& name);

/// The release completed: the file goes. Raises EFCreateError when it stays.
void ClearUnfinishedRelease(IFileSystem& fs, const std::string& path);

}  // namespace qv
