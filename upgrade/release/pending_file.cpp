/*
 * Joins a manifest name onto a folder; backslashes already in the folder part stay.
 */
#include "upgrade/release/pending_file.h"

namespace qv {

std::string LocalPathOf(const std::string& folder, const std::string& fileName) {
  std::string path = folder + fileName;
  for (size_t i = folder.size(); i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '/';
  return path;
}

}  // namespace qv
