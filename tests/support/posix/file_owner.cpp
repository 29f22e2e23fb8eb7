/*
 * Changes a file's owner and group by number; false when chown is refused.
 */
#include "support/file_owner.h"

#include <unistd.h>

namespace qv::test {

bool GiveToAnotherOwner(const std::string& path) {
  return ::chown(path.c_str(), 12345, 12345) == 0;
}

}  // namespace qv::test
