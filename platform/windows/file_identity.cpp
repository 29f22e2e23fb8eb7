#include <windows.h>

#include "platform/windows/handle.h"
#include "platform/windows/handle_identity.h"

namespace qv {
namespace {

// 100 ns ticks from 1601 to 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000;

int64_t UnixNs(int64_t ticks) { return (ticks - kUnixEpochTicks) * 100; }

int64_t UnixNs(const FILETIME& t) {
  return UnixNs(static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime));
}

}  // namespace

namespace win {

std::optional<FileIdentity> IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(h, &info) ||
      !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return std::nullopt;
  FileIdentity id;
  id.Regular =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ::GetFileType(h) == FILE_TYPE_DISK;
  id.Size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  id.ModifiedNs = UnixNs(info.ftLastWriteTime);
  // The change time moves with a rename or an attribute too, as ctime does.
  id.ChangedNs = UnixNs(basic.ChangeTime.QuadPart);
  id.Inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.Device = info.dwVolumeSerialNumber;
  return id;
}

}  // namespace win

// No access rights asked: the identity needs none, and a file another
// program holds without sharing still tells it.
std::optional<FileIdentity> LStatIdentity(const std::string& path) {
  const win::Handle h =
      win::OpenPath(path, 0, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!h.Valid()) return std::nullopt;
  return win::IdentityOfHandle(h.Get());
}

std::optional<FileIdentity> OpenedIdentity(const std::string& path) {
  const win::Handle h = win::OpenPath(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h.Valid()) return std::nullopt;
  return win::IdentityOfHandle(h.Get());
}

// The coarse clock, updated each tick, is the one file times are stamped
// from; the precise one may run ahead of a stamp made just after it.
int64_t FileClockNowNs() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return UnixNs(now);
}

}  // namespace qv
