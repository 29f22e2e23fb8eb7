#include "platform/file_system.h"

#include <windows.h>
// The interface's own names, not the system's ANSI/wide macros.
#undef CreateFile
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/windows/final_path.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// A write at an offset would move the system's file position, so the file
// keeps its own and every write names where it goes.
class WindowsOutputFile : public IOutputFile {
 public:
  WindowsOutputFile(std::string path, win::Handle h, uint64_t position)
      : path_(std::move(path)), h_(std::move(h)), position_(position) {}

  void SetSize(int64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(h_.Get(), FileEndOfFileInfo, &end, sizeof end))
      throw EWriteError(path_, static_cast<int>(::GetLastError()));
    position_ = 0;
  }

  void Write(const void* data, size_t n) override {
    WriteAt(static_cast<int64_t>(position_), data, n);
    position_ += n;
  }

  void WriteAt(int64_t offset, const void* data, size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
      DWORD done = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30));
      if (!::WriteFile(h_.Get(), p, want, &done, &at))
        throw EWriteError(path_, static_cast<int>(::GetLastError()));
      // A write that stores nothing means the disk is full.
      if (done == 0) throw EWriteError(path_, ERROR_DISK_FULL);
      p += done;
      n -= done;
      offset += done;
    }
  }

  // Windows files have no permission bits; the folder's access rules apply.
  void SetMode(uint32_t) override {}

  void Sync() override {
    if (!::FlushFileBuffers(h_.Get())) throw EWriteError(path_, static_cast<int>(::GetLastError()));
  }

  void Close() override {
    const HANDLE h = h_.Release();
    if (!::CloseHandle(h)) throw EWriteError(path_, static_cast<int>(::GetLastError()));
  }

 private:
  std::string path_;
  win::Handle h_;
  uint64_t position_;
};

// The levels of path below folder, each held open without delete sharing
// until the file is open, so none can be swapped for a link meanwhile; a
// level that is a reparse point (a junction, a symbolic link) is refused.
// False with the last error set.
bool PinLevelsBelow(const std::string& folder, const std::string& path,
                    std::vector<win::Handle>& pinned) {
  if (folder.empty()) return true;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::string rest = path.substr(folder.size());
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    const std::string name = rest.substr(start, slash == std::string::npos ? slash : slash - start);
    if (name == "..") {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (slash == std::string::npos) return true;
    win::Handle level = win::OpenPath(path.substr(0, folder.size() + slash),
                                      FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!level.Valid() || !::GetFileInformationByHandle(level.Get(), &info)) return false;
    if ((info.dwFileAttributes & kNotPlain) != FILE_ATTRIBUTE_DIRECTORY) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    pinned.push_back(std::move(level));
    start = slash + 1;
  }
}

// Opens path below folder, never through a reparse point. Raises
// EFCreateError when it cannot.
win::Handle OpenBeneath(const std::string& folder, const std::string& path, DWORD access,
                        DWORD disposition) {
  std::vector<win::Handle> pinned;
  if (!PinLevelsBelow(folder, path, pinned))
    throw EFCreateError(path, static_cast<int>(::GetLastError()));
  win::Handle h =
      win::OpenPath(path, disposition == CREATE_NEW ? access | DELETE : access,
                    FILE_FLAG_OPEN_REPARSE_POINT, FILE_SHARE_READ | FILE_SHARE_DELETE, disposition);
  if (!h.Valid()) throw EFCreateError(path, static_cast<int>(::GetLastError()));
  // Below folder, no level may lead elsewhere either (Wine's Unix links).
  if (!win::HandleIsAt(h.Get(), path, folder)) {
    // A file this call made where the path led is ours, and goes again.
    if (disposition == CREATE_NEW) {
      FILE_DISPOSITION_INFO gone{TRUE};
      ::SetFileInformationByHandle(h.Get(), FileDispositionInfo, &gone, sizeof gone);
    }
    throw EFCreateError(path, ERROR_CANT_ACCESS_FILE);
  }
  return h;
}

// Attributes as the entry itself has them, a link not followed.
DWORD OwnAttributes(const std::string& path) {
  return ::GetFileAttributesW(win::SystemPath(path).c_str());
}

// The entry at path itself, a reparse point not followed; an invalid handle
// (last error set) when what opened is somewhere else.
win::Handle OpenOwnEntry(const std::string& path, DWORD access) {
  win::Handle h =
      win::OpenPath(path, access, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h.Valid() && !win::HandleIsAt(h.Get(), path)) {
    h.Reset();
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
  }
  return h;
}

bool SetBasicAttributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool Move(const std::string& from, const std::string& to, DWORD flags) {
  return ::MoveFileExW(win::SystemPath(from).c_str(), win::SystemPath(to).c_str(), flags) != 0;
}

class WindowsFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override { return qv::FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return qv::DirectoryExists(path); }

  // Every reparse point counts as a link: nothing is written through one.
  EntryKind KindOf(const std::string& path) override {
    const DWORD attributes = OwnAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD err = ::GetLastError();
      return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY ||
                     err == ERROR_INVALID_NAME
                 ? EntryKind::None
                 : EntryKind::Other;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
    return EntryKind::File;
  }

  // By a handle on the entry itself, so a link is what goes; a read-only
  // file goes too, as unlink takes one, and keeps its bit when it stays.
  // Under Wine a Unix link opens as the file it points to, and a delete by
  // that handle removes the target: only the entry at path itself goes.
  bool DeleteFile(const std::string& path) override {
    const win::Handle h = OpenOwnEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) return false;
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & kNotPlain) == FILE_ATTRIBUTE_DIRECTORY) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !SetBasicAttributes(h.Get(), attributes & ~FILE_ATTRIBUTE_READONLY))
      return false;
    FILE_DISPOSITION_INFO gone{TRUE};  // its one member: delete on close
    if (::SetFileInformationByHandle(h.Get(), FileDispositionInfo, &gone, sizeof gone)) return true;
    const DWORD err = ::GetLastError();
    if (readOnly) SetBasicAttributes(h.Get(), attributes);
    ::SetLastError(err);
    return false;
  }

  // A junction or a folder link goes by its own name, never what it leads to.
  bool RemoveFolder(const std::string& path) override {
    return ::RemoveDirectoryW(win::SystemPath(path).c_str()) != 0;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return Move(from, to, MOVEFILE_WRITE_THROUGH);
  }

  // The data was made durable by the file's Sync; the move is written
  // through. A read-only target is replaced as rename replaces one.
  bool ReplaceFile(const std::string& from, const std::string& to) override {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const DWORD target = OwnAttributes(to);
    if (target != INVALID_FILE_ATTRIBUTES && (target & kNotPlain) == FILE_ATTRIBUTE_DIRECTORY) {
      ::SetLastError(ERROR_ACCESS_DENIED);  // a folder is never replaced by a file
      return false;
    }
    if (Move(from, to, flags)) return true;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED || target == INVALID_FILE_ATTRIBUTES ||
        (target & (kNotPlain | FILE_ATTRIBUTE_READONLY)) != FILE_ATTRIBUTE_READONLY) {
      ::SetLastError(err);
      return false;
    }
    const std::wstring wide = win::SystemPath(to);
    if (!::SetFileAttributesW(wide.c_str(), target & ~FILE_ATTRIBUTE_READONLY)) {
      ::SetLastError(err);
      return false;
    }
    if (Move(from, to, flags)) return true;
    const DWORD again = ::GetLastError();
    ::SetFileAttributesW(wide.c_str(), target);
    ::SetLastError(again);
    return false;
  }

  bool ForceDirectories(const std::string& path) override {
    std::string level;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') {
        if (!level.empty() && !qv::DirectoryExists(level) &&
            !::CreateDirectoryW(win::SystemPath(level).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
          return false;
      }
      if (i < path.size()) level += path[i];
    }
    return qv::DirectoryExists(path);
  }

  // Read-only, hidden and system as the bits say; the file's other
  // attributes (archive, for one) stay. Only a plain file, never a link.
  int SetAttributes(const std::string& path, int32_t attributes) override {
    const win::Handle h = OpenOwnEntry(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info))
      return static_cast<int>(::GetLastError());
    if ((info.dwFileAttributes & kNotPlain) != 0) return ERROR_INVALID_PARAMETER;
    constexpr DWORD kSet = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD wanted = info.dwFileAttributes & ~(kSet | FILE_ATTRIBUTE_NORMAL);
    if ((attributes & faReadOnly) != 0) wanted |= FILE_ATTRIBUTE_READONLY;
    if ((attributes & faHidden) != 0) wanted |= FILE_ATTRIBUTE_HIDDEN;
    if ((attributes & faSysFile) != 0) wanted |= FILE_ATTRIBUTE_SYSTEM;
    return SetBasicAttributes(h.Get(), wanted) ? 0 : static_cast<int>(::GetLastError());
  }

  // Hidden and system together, replacing the copy's other attributes.
  void HideAside(const std::string& path) override {
    const win::Handle h = OpenOwnEntry(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) return;
    if ((info.dwFileAttributes & kNotPlain) != 0) return;
    SetBasicAttributes(h.Get(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }

  // Windows files have no permission bits; the read-only attribute stands
  // for the write bits, as the C runtime's stat has it, so "exists" and
  // "may not be written" mean the same on both systems. A link is not
  // followed and gives -1, as a missing file does.
  int PermissionBits(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(win::SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotPlain) != 0) return -1;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  }

  // NTFS journals its metadata: a rename written through is durable with no
  // flush of the folder, which Windows has no call for anyway.
  void SyncFolder(const std::string&) override {}

  std::unique_ptr<IOutputFile> CreateFile(const std::string& path,
                                          const std::string& folder) override {
    win::Handle h = OpenBeneath(folder, path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    return std::make_unique<WindowsOutputFile>(path, std::move(h), 0);
  }

  // Owners are not compared, unlike on Linux: a file's owner on Windows is
  // whoever created it, often the administrators' group, and tells nothing
  // about who may write it.
  std::unique_ptr<IOutputFile> OpenToAppend(const std::string& path,
                                            const std::string& folder) override {
    win::Handle h = OpenBeneath(folder, path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.Get(), &info))
      throw EFCreateError(path, static_cast<int>(::GetLastError()));
    // A device takes the bytes and keeps none; a second name would let
    // them land in a file elsewhere.
    if ((info.dwFileAttributes & kNotPlain) != 0 || ::GetFileType(h.Get()) != FILE_TYPE_DISK)
      throw EFCreateError(path, ERROR_INVALID_PARAMETER);
    if (info.nNumberOfLinks != 1) throw EFCreateError(path, ERROR_TOO_MANY_LINKS);
    const uint64_t end = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return std::make_unique<WindowsOutputFile>(path, std::move(h), end);
  }
};

}  // namespace

// No umask on Windows: new files take their folder's inherited access rules.
uint32_t UnderUmask(uint32_t mode) { return mode; }

IFileSystem& RealFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace qv
