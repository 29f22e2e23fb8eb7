/*
 * Holds an exclusive flock on a directory from construction to destruction; the attempt never
 * waits, and state_ and error_ tell how it ended.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

FolderLock::FolderLock(const std::string& folder) {
  handle_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle_ < 0) {
    error_ = errno;
    return;
  }
  int rc;
  do {
    rc = ::flock(handle_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_ = State::Taken;
    return;
  }
  error_ = errno;
  // EWOULDBLOCK means someone else has the folder locked; other errors are real failures.
  state_ = error_ == EWOULDBLOCK ? State::HeldElsewhere : State::Failed;
  ::close(handle_);
  handle_ = -1;
}

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(handle_);  // closing the last descriptor releases the lock
}

}  // namespace qv
