/*
 * Answers questions about paths with realpath, lstat and readlink, and compares names byte for
 * byte. Functions that follow links fully go through realpath, which needs the path to exist;
 * ResolveLinks goes one link at a time and keeps what it has reached when a step fails.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/path_probe.h"

namespace qv {
namespace {

// Returns an empty string when the path cannot be resolved. realpath allocates the result, so it
// is freed once copied.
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

// Follows links in the last component only; links among the parent folders stay in the text.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {  // the system's own limit on link chains
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0) return current;
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's own folder: /a/b pointing to ../c becomes /a/../c,
    // dots kept.
    current = target[0] == '/' ? target : FolderOf(current) + target;
  }
  return current;
}

std::optional<std::string> ResolvedFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return out;
}

std::string ProgramFileName(const std::string& stem) { return stem; }

LevelKind KindOfLevel(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link is Link, not Missing.
  if (::lstat(path.c_str(), &st) != 0) return LevelKind::Missing;
  return S_ISLNK(st.st_mode) ? LevelKind::Link : LevelKind::Plain;
}

std::string FinalPathOf(const std::string& path) { return RealPath(path); }

bool SameName(std::string_view a, std::string_view b) { return a == b; }

// Must agree with SameName: two folded names are equal exactly when SameName holds.
std::string FoldedName(std::string_view name) { return std::string(name); }

// A second hard link splits from the first when either is replaced.
bool NamesHaveAliases() { return false; }

bool SameFolderPrefix(const std::string& folder, const std::string& path) {
  return HasFolderPrefix(folder, path);
}

// Every name joins to a path the folder check can judge on its own here.
std::optional<std::string> ListedNameText(const std::string& name) { return name; }

bool ListedNameAllowed(const std::string&) { return true; }

}  // namespace qv
