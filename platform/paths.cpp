/*
 * Handles paths as text and turns to the disk only for FolderBounds. Its constructor resolves the
 * folder once, while Contains looks up the levels below it afresh on each call. Contains first
 * compares the normalised text with base_, then checks where each link leads against realBase_.
 * The text helpers rely on "/" as the only separator.
 */
#include "platform/paths.h"

#include <vector>

#include "platform/path_probe.h"

namespace qv {

bool HasFolderPrefix(const std::string& folder, const std::string& path) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0;
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps a stack of levels that ".." pops: "/a/./b//../c/" becomes "/a/c/". A ".." with nothing to
// pop gives "", for relative paths too, so "a/../../b" is refused.
std::string NormalizePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = path.empty() || path[0] != '/' ? "" : "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (!path.empty() && path.back() == '/' && !parts.empty()) out += '/';
  return out;
}

// realBase_ is computed from base_, so base_ must stay declared first. An unresolved folder gives
// "", which WithSlash turns into "/".
FolderBounds::FolderBounds(const std::string& folder)
    : base_(WithSlash(NormalizePath(folder))), realBase_(WithSlash(FinalPathOf(base_))) {}

bool FolderBounds::Contains(const std::string& path, bool* linkFree) const {
  if (linkFree) *linkFree = false;
  const std::string target = NormalizePath(path);
  // The folder itself does not count as inside, only something below it.
  if (target.empty() || !HasFolderPrefix(base_, target) || target.size() == base_.size())
    return false;
  if (realBase_ == "/") return true;  // the folder cannot be resolved: nothing on disk to follow
  // Walk every existing level below the folder; a link (a junction too) must
  // resolve inside, and one that cannot be followed is refused.
  bool noLink = true;
  size_t pos = base_.size();
  while (pos <= target.size()) {
    size_t next = target.find('/', pos);
    if (next == std::string::npos) next = target.size();
    const std::string level = target.substr(0, next);
    const LevelKind kind = KindOfLevel(level);
    if (kind == LevelKind::Missing) break;  // the rest does not exist yet
    if (kind == LevelKind::Link) {
      noLink = false;
      const std::string resolved = FinalPathOf(level);
      // The added slash lets a link to the folder itself pass, and keeps "/data2" from matching
      // "/data/".
      if (resolved.empty() || !SameFolderPrefix(realBase_, resolved + '/')) return false;
    }
    pos = next + 1;
  }
  if (linkFree) *linkFree = noLink;
  return true;
}

// Expects path already normalised; one outside the folder comes back whole.
std::string FolderBounds::NameOf(const std::string& path) const {
  return HasFolderPrefix(base_, path) ? path.substr(base_.size()) : path;
}

bool PathStaysInside(const std::string& folder, const std::string& path) {
  return FolderBounds(folder).Contains(path);
}

}  // namespace qv
