// One run per program folder at a time: an exclusive advisory lock (flock)
// on the folder itself, which the window and the console both take. No file
// is created, so nothing is left behind for a release to list.
#pragma once

#include <string>

namespace qv {

class FolderLock {
 public:
  enum class State { Taken, HeldElsewhere, Failed };

  /// Tries once, without waiting. The descriptor is close-on-exec, so
  /// programs started later never hold the lock.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  State state() const { return state_; }
  /// errno of a failure (the folder cannot be opened, for instance).
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  State state_ = State::Failed;
  int error_ = 0;
};

}  // namespace qv
