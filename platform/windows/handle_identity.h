// The identity of an open file, for this folder's implementations.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/file_identity.h"

namespace qv::win {

/// Nothing when the system cannot tell (GetLastError says why).
std::optional<FileIdentity> IdentityOfHandle(HANDLE h);

}  // namespace qv::win
