#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/input_file.h"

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

class PosixOutputFile : public IOutputFile {
 public:
  PosixOutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void SetSize(int64_t size) override {
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
      throw EWriteError(path_, errno);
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
    }
  }

  void SetMode(uint32_t mode) override {
    if (::fchmod(fd_, mode & 07777) != 0) throw EWriteError(path_, errno);
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EWriteError(path_, errno);
  }

 private:
  std::string path_;
  int fd_;
};

class PosixFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override { return qv::FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return qv::DirectoryExists(path); }

  bool DeleteFile(const std::string& path) override {
    struct stat st {};
    // Never a folder, as deleting a file never removes one.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
  }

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
    if (::stat(path.c_str(), &st) != 0) return errno;
    mode_t mode = (st.st_mode & 0111) | UnderUmask(0444);
    if ((attributes & faReadOnly) == 0) mode |= UnderUmask(0200);
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
  }

  int PermissionBits(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  std::unique_ptr<IOutputFile> CreateFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EFCreateError(path, errno);
    return std::make_unique<PosixOutputFile>(path, fd);
  }
};

}  // namespace

void WriteFileAtomically(IFileSystem& fs, const std::string& path, const std::string& content,
                         uint32_t mode) {
  const std::string temp = path + kTempSuffix;
  try {
    auto file = fs.CreateFile(temp);
    if (!content.empty()) file->Write(content.data(), content.size());
    file->SetMode(mode);
    file->Close();
  } catch (const Exception&) {
    fs.DeleteFile(temp);
    throw;
  }
  if (!fs.ReplaceFile(temp, path)) {
    const int err = errno;
    fs.DeleteFile(temp);
    throw EFCreateError(path, err);
  }
}

uint32_t UnderUmask(uint32_t mode) { return mode & ~static_cast<uint32_t>(ProcessUmask()); }

IFileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace qv
