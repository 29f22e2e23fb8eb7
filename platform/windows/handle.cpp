/*
 * Wraps the result of CreateFileW in an owning Handle even on failure, so callers must check
 * Valid().
 */
#include "platform/windows/handle.h"

#include "platform/windows/wide.h"

namespace qv::win {

Handle OpenPath(const std::string& path, DWORD access, DWORD flags, DWORD share,
                DWORD disposition) {
  return Handle(
      ::CreateFileW(SystemPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr));
}

}  // namespace qv::win
