/*
 * Builds an ext4 file system in an image file inside a fresh temporary folder and mounts it
 * through a loop device. The constructor stops at the first step that fails and keeps the reason,
 * so mounted_ is set only after all of them succeeded. The destructor unmounts first and removes
 * the folder after that, and it also clears up when the mount was never reached.
 */
#include "support/coarse_time_mount.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qv::test {
namespace {

// 16 MiB; ftruncate only sets the length, so the image starts out as one large hole.
constexpr off_t kImageBytes = off_t{16} << 20;

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

CoarseTimeMount::CoarseTimeMount() {
  if (::geteuid() != 0) {
    why_ = "loop mounts need root";
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "qvcoarse.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "mkdtemp failed";
    return;
  }
  work_ = pattern;
  const std::string image = work_ + "/image";
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool sized = fd >= 0 && ::ftruncate(fd, kImageBytes) == 0;
  if (fd >= 0) ::close(fd);
  std::error_code ec;
  if (!sized || !std::filesystem::create_directory(Path(), ec)) {
    why_ = "cannot make the image file";
  } else if (!Run("mkfs.ext4 -q -F -I 128 '" + image + "'")) {
    why_ = "mkfs.ext4 -I 128 is missing or failed";
  } else if (!Run("mount -t ext4 -o loop '" + image + "' '" + Path() + "'")) {
    why_ = "mount -o loop is missing or failed";
  } else {
    mounted_ = true;
  }
}

CoarseTimeMount::~CoarseTimeMount() {
  if (work_.empty()) return;
  // A lazy unmount still detaches it when something holds it open.
  if (mounted_ && !Run("umount '" + Path() + "'") && !Run("umount -l '" + Path() + "'"))
    return;  // never remove what may still be the mounted tree's contents
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
}

}  // namespace qv::test
