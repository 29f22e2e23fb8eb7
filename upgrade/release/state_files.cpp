#include "upgrade/release/state_files.h"

namespace qv {

bool IsStateFileName(std::string_view relativeName) {
  if (relativeName == kSequenceFileName || relativeName == kDigestCacheFileName) return true;
  const size_t slash = relativeName.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? relativeName : relativeName.substr(slash + 1);
  for (std::string_view suffix : {".@_tmp", ".@_swp", ".@_part"})
    if (last.size() >= suffix.size() && last.substr(last.size() - suffix.size()) == suffix)
      return true;
  return false;
}

}  // namespace qv
