/*
 * Finds two listed names for one file first by folded spelling, which needs no file on disk, then
 * by device and inode.
 */
#include "upgrade/check/listed_aliases.h"

#include "platform/file_identity.h"
#include "platform/paths.h"

namespace qv {

std::optional<std::string> ListedAliases::Add(const std::string& name, const std::string& path) {
  if (!NamesHaveAliases()) return std::nullopt;
  const auto [named, newName] = byFoldedName_.emplace(FoldedName(name), name);
  if (!newName) {
    if (named->second != name) return named->second;
    return std::nullopt;
  }
  // A file not there yet has no other name to be reached by.
  const auto id = LStatIdentity(path);
  if (!id || !id->Regular) return std::nullopt;
  // Reached only by a new folded name; emplace keeps the first name stored, so a later alias gets
  // the earliest one back.
  const auto [file, newFile] = byFile_.emplace(std::make_pair(id->Device, id->Inode), name);
  if (!newFile) return file->second;
  return std::nullopt;
}

std::string AliasText(const std::string& earlier, const std::string& later) {
  return "文件" + earlier + "与" + later + "在本系统上是同一个文件!";
}

}  // namespace qv
