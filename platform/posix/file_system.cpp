#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/paths.h"

namespace qv {
namespace {

// Read once: umask() itself would change the mask for a moment, under
// other threads' feet.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// Writeback of a file being written starts every this many bytes: the disk
// works while the rest still arrives, and Sync finds little left to write.
constexpr size_t kWritebackStep = size_t{8} << 20;

class PosixOutputFile : public IOutputFile {
 public:
  PosixOutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void SetSize(int64_t size) override {
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
      throw EWriteError(path_, errno);
    unstarted_ = 0;
  }

  void Write(const void* data, size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t done = ::write(fd_, p, n);
      if (done < 0 && errno == EINTR) continue;
      // A write that stores nothing means the disk is full.
      if (done <= 0) throw EWriteError(path_, done == 0 ? ENOSPC : errno);
      p += done;
      n -= static_cast<size_t>(done);
      unstarted_ += static_cast<size_t>(done);
    }
    if (unstarted_ >= kWritebackStep) StartWriteback();
  }

  void WriteAt(int64_t offset, const void* data, size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t done = ::pwrite(fd_, p, n, offset);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) throw EWriteError(path_, done == 0 ? ENOSPC : errno);
      p += done;
      n -= static_cast<size_t>(done);
      offset += done;
    }
  }

  void SetMode(uint32_t mode) override {
    if (::fchmod(fd_, mode & 07777) != 0) throw EWriteError(path_, errno);
  }

  void Sync() override {
    if (::fdatasync(fd_) != 0) throw EWriteError(path_, errno);
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EWriteError(path_, errno);
  }

 private:
  // Only starts it, on the bytes just before the file position: a failure
  // here is the disk's, and Sync reports it.
  void StartWriteback() {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(unstarted_))
      ::sync_file_range(fd_, end - static_cast<off_t>(unstarted_), static_cast<off_t>(unstarted_),
                        SYNC_FILE_RANGE_WRITE);
    unstarted_ = 0;
  }

  std::string path_;
  int fd_;
  size_t unstarted_ = 0;  // bytes written since writeback last started
};

// Closes a descriptor when it goes out of scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens path, which must resolve to a place below folder: openat2 refuses a
// ".." or a link along the way that leads out. Kernels (or sandboxes) without
// openat2 get the plain openat, whose O_NOFOLLOW still guards the last part.
int OpenBeneath(const std::string& folder, const std::string& path, int flags, mode_t mode) {
  if (folder.empty()) return ::open(path.c_str(), flags, mode);
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
    errno = EXDEV;
    return -1;
  }
  const FdCloser dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  const std::string rest = path.substr(folder.size());
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir.get(), rest.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return ::openat(dir.get(), rest.c_str(), flags, mode);
}

class PosixFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override { return qv::FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return qv::DirectoryExists(path); }

  EntryKind KindOf(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
      return errno == ENOENT || errno == ENOTDIR ? EntryKind::None : EntryKind::Other;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
  }

  bool DeleteFile(const std::string& path) override {
    struct stat st {};
    // Never a folder, as deleting a file never removes one.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
  }

  bool RemoveFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  }

  bool ReplaceFile(const std::string& from, const std::string& to) override {
    if (qv::DirectoryExists(to)) {
      errno = EISDIR;  // a folder is never replaced by a file
      return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool ForceDirectories(const std::string& path) override {
    std::string level;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') {
        if (!level.empty() && !qv::DirectoryExists(level) && ::mkdir(level.c_str(), 0777) != 0 &&
            errno != EEXIST)
          return false;
      }
      if (i < path.size()) level += path[i];
    }
    return qv::DirectoryExists(path);
  }

  int SetAttributes(const std::string& path, int32_t attributes) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    mode_t mode = st.st_mode & 0777;
    mode = (attributes & faReadOnly) != 0 ? mode & ~0222 : mode | 0200;
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
  }

  // No hidden or system bit here, and the copy keeps its permission bits.
  void HideAside(const std::string&) override {}

  int PermissionBits(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  void SyncFolder(const std::string& folder) override {
    const std::string path = folder.empty() ? "." : folder;
    const FdCloser fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw EWriteError(path, errno);
  }

  std::unique_ptr<IOutputFile> CreateFile(const std::string& path,
                                          const std::string& folder) override {
    const int fd =
        OpenBeneath(folder, path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw EFCreateError(path, errno);
    return std::make_unique<PosixOutputFile>(path, fd);
  }

  std::unique_ptr<IOutputFile> OpenToAppend(const std::string& path,
                                            const std::string& folder) override {
    // Not O_APPEND: Linux would put a positioned write at the end too.
    const int fd = OpenBeneath(folder, path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) throw EFCreateError(path, errno);
    auto file = std::make_unique<PosixOutputFile>(path, fd);
    // A pipe or a device would take the bytes and keep none of them; a file
    // with a second name or another owner is not one we left.
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw EFCreateError(path, errno);
    if (!S_ISREG(st.st_mode)) throw EFCreateError(path, EINVAL);
    if (st.st_nlink != 1) throw EFCreateError(path, EMLINK);
    if (st.st_uid != ::geteuid()) throw EFCreateError(path, EPERM);
    if (::lseek(fd, 0, SEEK_END) < 0) throw EFCreateError(path, errno);
    return file;
  }
};

}  // namespace

uint32_t UnderUmask(uint32_t mode) { return mode & ~static_cast<uint32_t>(ProcessUmask()); }

IFileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace qv
