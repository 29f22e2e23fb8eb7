/*
 * Lists the regular files below a folder, refusing the whole release at the first name, link or
 * size it cannot carry. WalkRelease() resolves the root and hands it to a Walker, whose Folder()
 * and Entry() call each other down the tree while Add() collects the results. Paths in rel are
 * relative to the root, with "/" between folders. The result is in directory order, so callers
 * must sort it.
 */
#include "server/release_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/wire.h"
#include "platform/format.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "upgrade/release/state_files.h"

namespace qv::server {
namespace {

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must go back through free; an empty
  // string reports failure.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

[[noreturn]] void Refuse(const std::string& rel, const std::string& why) {
  throw PublishError(Printable(rel, 4096) + ": " + why);
}

// The updater splits lines at CR and LF, fields at "|" and folders at "\"; a
// NUL cannot occur in a file name.
void CheckName(const std::string& rel) {
  // Only regular files get here, but rel includes their folders, so a bad folder name is caught
  // with the first file inside it.
  if (rel.find('|') != std::string::npos)
    Refuse(rel, "the name holds \"|\", which separates the fields of a manifest line");
  if (rel.find_first_of("\r\n") != std::string::npos)
    Refuse(rel, "the name holds a line break, which ends a manifest line");
  if (rel.find('\\') != std::string::npos)
    Refuse(rel, "the name holds a backslash, which the updater reads as a folder separator");
  if (IsStateFileNameInAnyCase(rel))
    Refuse(rel,
           "the updater keeps a file of this name for itself and never takes it from a release");
}

class Walker {
 public:
  Walker(std::string root, bool largeFiles, NameEncoding encoding)
      : root_(std::move(root)), largeFiles_(largeFiles), encoder_(encoding) {}

  std::vector<FoundFile> Run() {
    const std::string top = root_.empty() ? "/" : root_;
    struct stat st {};
    if (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw PublishError(top + ": not a folder");
    Folder("", st);
    // Moves the list out, so a Walker is good for a single run.
    return std::move(files_);
  }

 private:
  void Folder(const std::string& rel, const struct stat& st) {
    // above_ holds only the folders from the root down to the current one. A folder reached
    // through two separate links is therefore listed twice, under both names, and only a link back
    // to an ancestor is refused.
    for (const auto& [dev, ino] : above_)
      if (dev == st.st_dev && ino == st.st_ino)
        Refuse(rel, "symbolic link loops back to a folder that contains it");
    above_.emplace_back(st.st_dev, st.st_ino);
    const std::string path = root_ + "/" + rel;
    std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
    if (!dir) Refuse(rel.empty() ? "." : rel, "cannot be read (" + SysErrorMessage(errno) + ")");
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Entry(rel.empty() ? name : rel + "/" + name);
    }
    // Without this a finished folder would still count as an ancestor, and a second link to it
    // would be refused as a loop.
    above_.pop_back();
  }

  void Entry(const std::string& rel) {
    const std::string path = root_ + "/" + rel;
    struct stat st {};
    // lstat describes the link itself; stat would follow it and the check in Follow() would never
    // run.
    if (::lstat(path.c_str(), &st) != 0) return;  // gone meanwhile
    // Follow() overwrites st with the target's state, so the two tests below treat a link as the
    // folder or file it leads to.
    if (S_ISLNK(st.st_mode)) Follow(rel, path, st);
    if (S_ISDIR(st.st_mode)) return Folder(rel, st);
    if (S_ISREG(st.st_mode)) Add(rel, path, st);
    // Pipes, sockets and devices hold no release data.
  }

  // A link is listed as what it leads to, which must lie inside the folder.
  void Follow(const std::string& rel, const std::string& path, struct stat& st) {
    const std::string target = RealPath(path);
    if (target.empty() || ::stat(path.c_str(), &st) != 0)
      Refuse(rel, "symbolic link leads nowhere");
    // The "/" is part of the comparison: with root /srv/rel, /srv/rel/a passes but /srv/rel2/a
    // does not. A link to the root itself passes here and is then refused by Folder() as a loop.
    if (target != root_ && target.compare(0, root_.size() + 1, root_ + "/") != 0)
      Refuse(rel, "symbolic link leads outside " + root_);
  }

  void Add(const std::string& rel, const std::string& path, const struct stat& st) {
    // Runs on the name as found on disk, before WireName() converts it.
    CheckName(rel);
    if (st.st_size > wire::kMaxPlainSize && !largeFiles_)
      Refuse(rel, Format("%lld bytes; a file of 2 GiB or more is listed only with "
                         "--large-files, for updaters that ask with range requests",
                         static_cast<long long>(st.st_size)));
    // For a link, path stays the link's own path while the stamp and permission bits are the
    // target's.
    files_.push_back({encoder_.WireName(rel), path, FileStamp::Of(st), st.st_mode & 07777u});
  }

  std::string root_;
  bool largeFiles_;
  NameEncoder encoder_;
  std::vector<std::pair<dev_t, ino_t>> above_;
  std::vector<FoundFile> files_;
};

}  // namespace

std::vector<FoundFile> WalkRelease(const std::string& root, bool largeFiles,
                                   NameEncoding encoding) {
  const std::string real = RealPath(root);
  if (real.empty()) throw PublishError(Format("%s: not a folder", root.c_str()));
  // "/" becomes an empty root because paths are built as root_ + "/" + rel: "etc" then gives
  // "/etc" rather than "//etc", and Follow()'s prefix is "/", which fits every absolute path.
  return Walker(real == "/" ? std::string() : real, largeFiles, encoding).Run();
}

}  // namespace qv::server
