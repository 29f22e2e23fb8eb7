// The identity a stat record holds, for this folder's implementations.
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.h"

namespace qv {

FileIdentity IdentityOfStat(const struct stat& st);

}  // namespace qv
