// Reading the manifest and comparing each listed file with the local copy.
#include <algorithm>

#include "common/file_helpers.h"
#include "common/md5.h"
#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/int_convert.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "upgrade/quorvane_upgrade.h"
#include "upgrade/state_files.h"

namespace qv {
namespace {

// Size first, so only a file of the listed size is read for its digest. In
// a signed release only the signed hash counts: an MD5 can be matched by a
// crafted twin.
bool LocalCopyIsCurrent(const std::string& path, const TQVFileObject& entry,
                        const std::optional<FileHash>& signedHash) {
  if (!FileExists(path) || GetFileSize64(path) != static_cast<int64_t>(entry.FileSize))
    return false;
  if (signedHash) return HashFile(path) == signedHash;
  return MD5File(path) == entry.Digest;
}

// The name of path (normalised, inside folder) below folder, "/" between levels.
std::string_view NameBelow(const std::string& folder, const std::string& path) {
  std::string base = NormalizePath(folder);
  if (base.empty() || base.back() != '/') base += '/';
  return std::string_view(path).substr(std::min(base.size(), path.size()));
}

}  // namespace

void TQuorvaneUpgrade::ParseManifest(const std::string& text,
                                     const std::vector<FileHash>& signedHashes) {
  // Line by line: a manifest of many empty lines costs no more than its text.
  LineReader lines(text);
  std::string_view header;
  if (!lines.Next(header)) throw EListError(0);
  // Only a digit converts from one byte; an empty header fails the same way.
  UpgradeMode = StrToInt(header.substr(0, 1));
  ServerVersion = header.size() > 2 ? std::string(header.substr(2)) : std::string();
  if (UpgradeMode == 0 || (UpgradeMode == 1 && ServerVersion != LocalVersion)) {
    size_t index = 0;  // of the entry line, for its signed hash
    for (std::string_view line; lines.Next(line); ++index) {
      auto entry = std::make_unique<TQVFileObject>();
      entry->LoadFromLine(std::string(line));
      const std::string joined = LocalPathOf(appPath_, entry->FileName);
      // A name that leaves the folder, by ".." or by a link on disk, is never
      // touched, and neither is one of the updater's own files.
      if (!PathStaysInside(appPath_, joined)) continue;
      const std::string path = NormalizePath(joined);
      if (IsStateFileName(NameBelow(appPath_, path))) continue;
      // Hashes follow the manifest's lines, dropped ones included.
      std::optional<FileHash> hash;
      if (signed_) hash = signedHashes.at(index);
      if (LocalCopyIsCurrent(path, *entry, hash)) continue;
      PendingFiles.push_back({path, std::move(entry), hash});
    }
  }
  PendingCount = static_cast<int32_t>(PendingFiles.size());
}

}  // namespace qv
