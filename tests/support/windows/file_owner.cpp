#include "support/file_owner.h"

namespace qv::test {

// Taking another account's ownership needs a privilege a test does not hold.
bool GiveToAnotherOwner(const std::string&) { return false; }

}  // namespace qv::test
