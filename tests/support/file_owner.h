// Giving a file to another owner, where the system and the test's rights
// allow it.
#pragma once

#include <string>

namespace qv::test {

/// Makes a user other than the test's own the owner of path; false when
/// that cannot be done here (not root, or no such notion of owner).
bool GiveToAnotherOwner(const std::string& path);

}  // namespace qv::test
