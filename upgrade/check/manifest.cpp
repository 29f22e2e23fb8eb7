// Reading the manifest and comparing each listed file with the local copy.
#include "platform/errors.h"
#include "platform/int_convert.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "upgrade/check/digest_cache.h"
#include "upgrade/check/local_comparison.h"
#include "upgrade/check/stamp_reference.h"
#include "upgrade/release/state_files.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {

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
    const FolderBounds folder(appPath_);
    const std::string cacheFile = appPath_ + kDigestCacheFileName;
    DigestCache previous;
    DigestCache refreshed;
    std::optional<FileIdentity> reference;
    if (DigestCacheEnabled) {
      previous = LoadDigestCache(cacheFile);
      reference = TakeStampReference(*FileSystem, appPath_);
    }
    LocalComparison comparison(CheckThreads > 0 ? CheckThreads : CoreCount(),
                               DigestCacheEnabled ? &previous : nullptr,
                               DigestCacheEnabled ? &refreshed : nullptr, reference);
    size_t index = 0;  // of the entry line, for its signed hash
    for (std::string_view line; lines.Next(line); ++index) {
      auto entry = std::make_unique<TQVFileObject>();
      try {
        entry->LoadFromLine(std::string(line), UsesExtensions());
      } catch (...) {
        // The entries before this line are compared first; one of them may raise instead.
        comparison.Finish(PendingFiles);
        throw;
      }
      const std::string joined = LocalPathOf(appPath_, entry->FileName);
      // A name that leaves the folder, by ".." or by a link on disk, is never
      // touched, and neither is one of the updater's own files.
      LocalCheck check;
      if (!folder.Contains(joined, &check.LinkFree)) continue;
      const std::string path = NormalizePath(joined);
      check.Name = folder.NameOf(path);
      if (IsStateFileName(check.Name)) continue;
      check.Size = entry->FileSize;
      // Hashes follow the manifest's lines, dropped ones included.
      std::optional<FileHash> hash;
      if (signed_) hash = signedHashes.at(index);
      // A signed release's files are current only by their signed hash: an
      // MD5 can be matched by a crafted twin.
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
