// Reading the manifest and comparing each listed file with the local copy.
#include "platform/errors.h"
#include "platform/int_convert.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "upgrade/digest_cache.h"
#include "upgrade/local_comparison.h"
#include "upgrade/quorvane_upgrade.h"

namespace qv {

void TQuorvaneUpgrade::ParseManifest(const std::string& text,
                                     const std::vector<FileHash>& signedHashes) {
  const std::vector<std::string> lines = SplitLines(text);
  if (lines.empty()) throw EListError(0);
  const std::string& header = lines[0];
  // Only a digit converts from one byte; an empty header fails the same way.
  UpgradeMode = StrToInt(header.substr(0, 1));
  ServerVersion = header.size() > 2 ? header.substr(2) : std::string();
  if (UpgradeMode == 0 || (UpgradeMode == 1 && ServerVersion != LocalVersion)) {
    const FolderBounds folder(appPath_);
    const std::string cacheFile = appPath_ + kDigestCacheFileName;
    DigestCache previous;
    DigestCache refreshed;
    if (DigestCacheEnabled) previous = LoadDigestCache(cacheFile);
    LocalComparison comparison(CheckThreads > 0 ? CheckThreads : CoreCount(),
                               DigestCacheEnabled ? &previous : nullptr,
                               DigestCacheEnabled ? &refreshed : nullptr);
    for (size_t i = 1; i < lines.size(); ++i) {
      auto entry = std::make_unique<TQVFileObject>();
      try {
        entry->LoadFromLine(lines[i]);
      } catch (...) {
        // The entries before this line are compared first; one of them may raise instead.
        comparison.Finish(PendingFiles);
        throw;
      }
      const std::string joined = LocalPathOf(appPath_, entry->FileName);
      // A name that leaves the folder, by ".." or by a link on disk, is never touched.
      LocalCheck check;
      if (!folder.Contains(joined, &check.LinkFree)) continue;
      const std::string path = NormalizePath(joined);
      check.Name = folder.NameOf(path);
      check.Size = entry->FileSize;
      std::optional<FileHash> hash;
      if (signed_) hash = signedHashes.at(i - 1);
      // A signed release's files are current only by their signed hash.
      check.Kind = hash ? DigestKind::Blake2b256 : DigestKind::Md5;
      check.Expected = hash ? ToHex(hash->data(), hash->size()) : entry->Digest;
      comparison.Add({path, std::move(entry), hash}, std::move(check), PendingFiles);
    }
    comparison.Finish(PendingFiles);
    if (DigestCacheEnabled) SaveDigestCache(*FileSystem, cacheFile, refreshed);
  }
  PendingCount = static_cast<int32_t>(PendingFiles.size());
}

}  // namespace qv
