// Listed names that reach one file: on Windows "App.dll" and "app.dll", or a
// name and its 8.3 short name. Both would be "updated" from different
// bodies, one over the other, and the folder would never settle.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qv {

class ListedAliases {
 public:
  /// Records a listed name (relative, "/" between levels) and its path; the
  /// name listed earlier that reaches the same file, if there is one. The
  /// same name listed twice is no alias.
  std::optional<std::string> Add(const std::string& name, const std::string& path);

 private:
  std::map<std::string, std::string> byFoldedName_;
  std::map<std::pair<uint64_t, uint64_t>, std::string> byFile_;
};

/// The check's failure for two listed names that are one file.
std::string AliasText(const std::string& earlier, const std::string& later);

}  // namespace qv
