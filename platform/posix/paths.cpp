#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qv {
namespace {

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::string ExecutablePath() {
  std::string path = RealPath("/proc/self/exe");
  return path;
}

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {  // the system's own limit on link chains
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0) return current;
    target.resize(static_cast<size_t>(n));
    current = target[0] == '/' ? target : FolderOf(current) + target;
  }
  return current;
}

FolderBounds::FolderBounds(const std::string& folder)
    : base_(WithSlash(NormalizePath(folder))), realBase_(WithSlash(RealPath(base_))) {}

bool FolderBounds::Contains(const std::string& path, bool* linkFree) const {
  if (linkFree) *linkFree = false;
  const std::string target = NormalizePath(path);
  if (target.empty() || !HasFolderPrefix(base_, target) || target.size() == base_.size())
    return false;
  if (realBase_ == "/") return true;  // the folder cannot be resolved: nothing on disk to follow
  // Walk every existing level below the folder; a symbolic link must resolve
  // inside, and a dangling one is refused since it cannot be checked.
  bool noLink = true;
  size_t pos = base_.size();
  while (pos <= target.size()) {
    size_t next = target.find('/', pos);
    if (next == std::string::npos) next = target.size();
    const std::string level = target.substr(0, next);
    struct stat st {};
    if (::lstat(level.c_str(), &st) != 0) break;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) {
      noLink = false;
      const std::string resolved = RealPath(level);
      if (resolved.empty() || !HasFolderPrefix(realBase_, resolved + '/')) return false;
    }
    pos = next + 1;
  }
  if (linkFree) *linkFree = noLink;
  return true;
}

std::string ProgramFileName(const std::string& stem) { return stem; }

// Every name joins to a path the folder check can judge on its own here.
bool ListedNameAllowed(const std::string&) { return true; }

}  // namespace qv
