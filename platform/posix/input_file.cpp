/*
 * Reads regular files through one descriptor that Open sets and the destructor closes. Open must
 * succeed before Size, Identity, Read or ReadAt is called, since these use handle_ unchecked.
 * Failures leave their errno value in error_. The free functions at the end only look at paths and
 * open nothing.
 */
#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/stat_identity.h"

namespace qv {

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(handle_);
}

bool InputFile::Open(const std::string& path) {
  // O_NONBLOCK keeps a named pipe from blocking the open; it is harmless for
  // the regular files that are accepted.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory can be opened read-only, so it is turned away here with EISDIR; pipes and
    // devices get EINVAL.
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return true;
}

int64_t InputFile::Size() {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) {
    error_ = errno;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

std::optional<FileIdentity> InputFile::Identity() {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) {
    error_ = errno;
    return std::nullopt;
  }
  return IdentityOfStat(st);
}

int64_t InputFile::Read(void* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(handle_, buf, n);
    // Zero means end of file, and fewer than n bytes is still success.
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

int64_t InputFile::ReadAt(void* buf, size_t n, uint64_t offset) {
  for (;;) {
    // pread leaves the file position alone, so ReadAt does not disturb a sequence of Read calls.
    const ssize_t got = ::pread(handle_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link exists here but not for FileExists.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qv
