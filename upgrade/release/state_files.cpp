#include "upgrade/release/state_files.h"

#include "platform/paths.h"

namespace qv {
namespace {

using NameEquals = bool (*)(std::string_view, std::string_view);

bool EndsWith(std::string_view name, std::string_view suffix, NameEquals same) {
  return name.size() >= suffix.size() && same(name.substr(name.size() - suffix.size()), suffix);
}

bool IsStateName(std::string_view relativeName, NameEquals same) {
  if (same(relativeName, kSequenceFileName) || same(relativeName, kDigestCacheFileName))
    return true;
  const size_t slash = relativeName.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? relativeName : relativeName.substr(slash + 1);
  for (std::string_view suffix : {".@_tmp", ".@_swp", ".@_part"})
    if (EndsWith(last, suffix, same)) return true;
  return false;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

bool IsStateFileName(std::string_view relativeName) { return IsStateName(relativeName, SameName); }

bool IsStateFileNameInAnyCase(std::string_view relativeName) {
  return IsStateName(relativeName, SameIgnoringAsciiCase);
}

}  // namespace qv
