/*
 * Packs stat results into comparable stamps and tests a path against an earlier one.
 */
#include "server/file_stamp.h"

namespace qv::server {

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  return stamp;
}

bool StillStamped(const std::string& path, const FileStamp& stamp) {
  struct stat st {};
  // A failed stat, as for a deleted file, counts as changed.
  return ::stat(path.c_str(), &st) == 0 && FileStamp::Of(st) == stamp;
}

}  // namespace qv::server
