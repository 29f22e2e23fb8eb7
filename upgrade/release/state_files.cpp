/*
 * Tells the updater's own files by comparing a relative name with two fixed names and three
 * suffixes. Both public functions share one test and differ only in the comparison they pass in.
 */
#include "upgrade/release/state_files.h"

#include "platform/paths.h"
#include "platform/text_lines.h"

namespace qv {
namespace {

using NameEquals = bool (*)(std::string_view, std::string_view);

bool EndsWith(std::string_view name, std::string_view suffix, NameEquals same) {
  // The size test must come first: for a name shorter than suffix the subtraction would wrap and
  // substr would throw.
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

}  // namespace

bool IsStateFileName(std::string_view relativeName) { return IsStateName(relativeName, SameName); }

bool IsStateFileNameInAnyCase(std::string_view relativeName) {
  return IsStateName(relativeName, SameTextAscii);
}

}  // namespace qv
