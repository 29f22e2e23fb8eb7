#include "support/unopenable_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/wide.h"

namespace qv::test {

// Held without any sharing: every other open fails with a sharing
// violation until it is closed, as a file another program locked.
UnopenableFile::UnopenableFile(const std::string& path) {
  const HANDLE h = ::CreateFileW(win::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << ::GetLastError();
  if (h != INVALID_HANDLE_VALUE) held_ = reinterpret_cast<std::intptr_t>(h);
}

UnopenableFile::~UnopenableFile() {
  if (held_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(held_));
}

}  // namespace qv::test
