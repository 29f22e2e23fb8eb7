#include "server/case_twins.h"

#include <map>

namespace qv::server {
namespace {

// The paths on disk are UTF-8, whatever bytes the names are listed in: only
// there is every byte below 0x80 an ASCII character.
std::string Folded(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CaseTwins(
    const std::vector<ReleaseEntry>& entries) {
  std::map<std::string, const ReleaseEntry*> seen;
  std::vector<std::pair<std::string, std::string>> twins;
  for (const ReleaseEntry& e : entries) {
    const auto [it, added] = seen.emplace(Folded(e.path), &e);
    if (!added) twins.emplace_back(it->second->name, e.name);
  }
  return twins;
}

}  // namespace qv::server
