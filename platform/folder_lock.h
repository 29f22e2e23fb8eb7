// One run per program folder at a time, which the window and the console
// both take: an exclusive advisory lock (flock) on the folder itself, or on
// Windows a named mutex derived from the folder's identity. No file is
// created, so nothing is left behind for a release to list, and the system
// releases either when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

class FolderLock {
 public:
  enum class State { Taken, HeldElsewhere, Failed };

  /// Tries once, without waiting. The handle is not inherited, so programs
  /// started later never hold the lock.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  State state() const { return state_; }
  /// The system's error number of a failure (the folder cannot be opened, for instance).
  int Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
  State state_ = State::Failed;
  int error_ = 0;
};

}  // namespace qv
