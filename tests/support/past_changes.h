// Waiting for a file system's clock to move past the files of a folder, so
// that a digest cache may remember the files just written there.
#pragma once

#include <string>

namespace qv::test {

/// Waits until the file system stamps a new file in folder later than every
/// change made there so far. It asks the file system, whose step may be a
/// whole second.
void WaitUntilPastChanges(const std::string& folder);

}  // namespace qv::test
