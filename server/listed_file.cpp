#include "server/listed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace qv::server {

std::string OpenListedFile(const ReleaseEntry& entry, UniqueFd& fd) {
  // O_NONBLOCK: something put in the file's place, such as a pipe, must not
  // block the open; it then fails the stamp test below.
  UniqueFd file(::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid())
    return errno == ENOENT || errno == ENOTDIR ? kFileChanged : "file cannot be read";
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return "file cannot be read";
  if (!S_ISREG(st.st_mode) || !(FileStamp::Of(st) == entry.stamp)) return kFileChanged;
  ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  fd = std::move(file);
  return {};
}

}  // namespace qv::server
