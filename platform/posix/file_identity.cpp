#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/stat_identity.h"

namespace qv {

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity id;
  id.Regular = S_ISREG(st.st_mode);
  id.Size = static_cast<int64_t>(st.st_size);
  id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.Inode = static_cast<uint64_t>(st.st_ino);
  id.Device = static_cast<uint64_t>(st.st_dev);
  return id;
}

std::optional<FileIdentity> LStatIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

std::optional<FileIdentity> OpenedIdentity(const std::string& path) {
  // O_NONBLOCK: a named pipe must not block the open; it is no regular file anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return IdentityOfStat(st);
}

int64_t FileClockNowNs() {
  // Local file systems stamp inodes from the coarse clock, which may lag the
  // precise one by a tick: comparing with the precise clock could take a
  // change made now for one made earlier.
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace qv
