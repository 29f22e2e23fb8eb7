/*
 * Reads disk files through a handle that Open stores and the destructor closes, and tells whether
 * paths exist. Open must succeed before Size, Identity or a read; Read goes through ReadAt at
 * position_ and then moves it, while ReadAt itself leaves position_ alone. A failing method leaves
 * a system code in error_, which a later success does not clear.
 */
#include "platform/input_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/handle.h"
#include "platform/windows/handle_identity.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

HANDLE Native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// One positioned read, which leaves nothing behind for another thread's:
// each call has its own OVERLAPPED on the synchronous handle.
int64_t ReadAtOffset(HANDLE h, void* buf, size_t n, uint64_t offset, DWORD& err) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // The cap comes before the cast: a request of 4 GiB would otherwise wrap to 0 and look like the
  // end of the file. A 5 GiB request gets at most 1 GiB, so callers must expect short reads.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30));
  if (::ReadFile(h, buf, want, &got, &at)) return got;
  err = ::GetLastError();
  // With an OVERLAPPED, a read at or past the end fails with this code instead of giving 0 bytes.
  return err == ERROR_HANDLE_EOF ? 0 : -1;
}

// The attributes of whatever path leads to, a link followed.
bool FollowedAttributes(const std::string& path, DWORD& attributes) {
  attributes = ::GetFileAttributesW(win::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a link whose target is gone fails here and
  // counts as absent.
  const win::Handle h = win::OpenPath(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

}  // namespace

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(Native(handle_));
}

bool InputFile::Open(const std::string& path) {
  // Shared for writing and deleting too: an updater must be able to move a
  // file aside that a reader holds.
  win::Handle h = win::OpenPath(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!h.Valid()) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h.Get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Ownership passes only now; on the returns above, h still closes the handle.
  handle_ = reinterpret_cast<std::intptr_t>(h.Release());
  position_ = 0;
  return true;
}

int64_t InputFile::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Native(handle_), &size)) {
    error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return size.QuadPart;
}

std::optional<FileIdentity> InputFile::Identity() {
  auto id = win::IdentityOfHandle(Native(handle_));
  if (!id) error_ = static_cast<int>(::GetLastError());
  return id;
}

int64_t InputFile::Read(void* buf, size_t n) {
  const int64_t got = ReadAt(buf, n, position_);
  if (got > 0) position_ += static_cast<uint64_t>(got);
  return got;
}

int64_t InputFile::ReadAt(void* buf, size_t n, uint64_t offset) {
  DWORD err = 0;
  const int64_t got = ReadAtOffset(Native(handle_), buf, n, offset, err);
  if (got < 0) error_ = static_cast<int>(err);
  return got;
}

bool FileExists(const std::string& path) {
  DWORD attributes = 0;
  return FollowedAttributes(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = 0;
  return FollowedAttributes(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A link is not followed, so one with a missing target still exists here, unlike for FileExists.
bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(win::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace qv
