#include "server/static_object.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/format.h"
#include "server/printable.h"
#include "server/publish_error.h"

namespace qv::server {
namespace {

constexpr uint32_t kObjectMode = 0644;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw PublishError(Printable(path, 4096) + ": " + why);
}

// What holds the final name now: nothing, or an object of the right size
// (kept). Anything else is refused: the tree is not as this tool left it.
bool AlreadyInPlace(const std::string& path, uint64_t size) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    Refuse(path, "cannot be examined (" + SysErrorMessage(errno) + ")");
  }
  if (S_ISLNK(st.st_mode)) Refuse(path, "is a symbolic link, which is never followed; remove it");
  if (!S_ISREG(st.st_mode)) Refuse(path, "is not a regular file; remove it");
  if (static_cast<uint64_t>(st.st_size) != size)
    Refuse(path, Format("holds %lld bytes, not the %llu its name stands for; remove it",
                        static_cast<long long>(st.st_size), static_cast<unsigned long long>(size)));
  return true;
}

// temp is this process's own name: another writer's file is never removed
// or renamed, and the exclusive create below top never follows a link.
void WriteTemp(const StaticTarget& target, const std::string& temp, const ObjectWriter& write) {
  try {
    auto file = target.fs.CreateFile(temp, target.top);
    write(*file);
    file->SetMode(UnderUmask(kObjectMode));
    file->Sync();
    file->Close();
  } catch (const PublishError&) {
    target.fs.DeleteFile(temp);
    throw;
  } catch (const Exception& e) {
    target.fs.DeleteFile(temp);
    throw PublishError(std::string("cannot write the static tree: ") + e.what());
  } catch (...) {
    target.fs.DeleteFile(temp);
    throw;
  }
}

}  // namespace

void PrepareStaticFolder(const StaticTarget& target, const std::string& rel) {
  // The top is the publisher's to name and may be reached through a link;
  // below it nothing is followed.
  if (!target.fs.DirectoryExists(target.top) && !target.fs.ForceDirectories(target.top))
    Refuse(target.top, "cannot be created (" + SysErrorMessage(errno) + ")");
  const std::string path = target.top + rel;
  const EntryKind kind = target.fs.KindOf(path);
  if (kind == EntryKind::None && !target.fs.ForceDirectories(path))
    Refuse(path, "cannot be created (" + SysErrorMessage(errno) + ")");
  if (kind != EntryKind::None && kind != EntryKind::Folder)
    Refuse(path, "is not a folder (a symbolic link is never followed); remove it");
}

ObjectPut PutStaticObject(const StaticTarget& target, const std::string& rel, uint64_t size,
                          const ObjectWriter& write) {
  const std::string path = target.top + rel;
  if (AlreadyInPlace(path, size)) return ObjectPut::Kept;
  const std::string temp = PrivateTempPath(path);
  WriteTemp(target, temp, write);
  errno = 0;
  if (target.fs.RenameFile(temp, path)) return ObjectPut::Written;
  const int err = errno;
  target.fs.DeleteFile(temp);
  // Another publisher of the same object got there first: it is the same.
  if (err == EEXIST && AlreadyInPlace(path, size)) return ObjectPut::Kept;
  Refuse(path, "cannot be put in place (" + SysErrorMessage(err) + ")");
}

void ReplaceStaticFile(const StaticTarget& target, const std::string& rel,
                       const std::string& text) {
  try {
    WriteFileAtomicallyPrivately(target.fs, target.top + rel, text, UnderUmask(kObjectMode));
  } catch (const Exception& e) {
    throw PublishError(std::string("cannot write the static tree: ") + e.what());
  }
}

}  // namespace qv::server
