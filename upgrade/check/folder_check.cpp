#include "upgrade/check/folder_check.h"

#include <cstdint>
#include <memory>

#include "platform/errors.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "upgrade/check/digest_cache.h"
#include "upgrade/check/listed_aliases.h"
#include "upgrade/check/local_comparison.h"
#include "upgrade/check/stamp_reference.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/release/state_files.h"

namespace qv {

FolderCheck::FolderCheck(IFileSystem& fs, const std::string& folder, FolderCheckOptions options)
    : fs_(fs), folder_(folder), options_(options) {}

namespace {

// The listed size a local copy must have: a signed one stands for itself.
int64_t SizeToMatch(int64_t listed, const std::optional<SignedBlocks>& root) {
  if (!root) return listed;
  // No file has a size beyond this; -1 is matched by none.
  return root->Size <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(root->Size) : -1;
}

}  // namespace

void FolderCheck::Compare(LineReader& lines, const std::vector<FileHash>* signedHashes,
                          const std::vector<SignedBlocks>* signedBlocks,
                          std::vector<TPendingFile>& pending) {
  const FolderBounds folder(folder_);
  const std::string cacheFile = folder_ + kDigestCacheFileName;
  DigestCache previous;
  DigestCache refreshed;
  std::optional<FileIdentity> reference;
  if (options_.DigestCache) {
    previous = LoadDigestCache(cacheFile);
    reference = TakeStampReference(fs_, folder_);
  }
  LocalComparison comparison(options_.Threads > 0 ? options_.Threads : CoreCount(),
                             options_.DigestCache ? &previous : nullptr,
                             options_.DigestCache ? &refreshed : nullptr, reference);
  ListedAliases aliases;
  size_t index = 0;  // of the entry line, for its signed hash
  for (std::string_view line; lines.Next(line); ++index) {
    auto entry = std::make_unique<TQVFileObject>();
    try {
      entry->LoadFromLine(std::string(line), options_.Extensions);
    } catch (...) {
      // The entries before this line are compared first; one of them may raise instead.
      comparison.Finish(pending);
      throw;
    }
    // A name this system cannot read, or would read as a device, a stream
    // or another drive, is never touched; nor is one that leaves the folder,
    // by ".." or by a link on disk, nor one of the updater's own files.
    const auto name = ListedNameText(entry->FileName);
    if (!name || !ListedNameAllowed(*name)) continue;
    const std::string joined = LocalPathOf(folder_, *name);
    LocalCheck check;
    if (!folder.Contains(joined, &check.LinkFree)) continue;
    const std::string path = NormalizePath(joined);
    check.Name = folder.NameOf(path);
    if (IsStateFileName(check.Name)) continue;
    if (const auto earlier = aliases.Add(check.Name, path)) {
      comparison.Finish(pending);
      throw Exception(AliasText(*earlier, check.Name));
    }
    // Hashes follow the manifest's lines, dropped ones included.
    std::optional<FileHash> hash;
    std::optional<SignedBlocks> root;
    if (signedBlocks)
      root = signedBlocks->at(index);
    else if (signedHashes)
      hash = signedHashes->at(index);
    check.Size = SizeToMatch(entry->FileSize, root);
    // A signed release's files are current only by their signed hash or
    // root: an MD5 can be matched by a crafted twin.
    if (root) {
      check.Kind = DigestKind::BlockRoot;
      check.BlockSize = root->BlockSize;
      check.Expected = ToHex(root->Root.data(), root->Root.size());
    } else {
      check.Kind = hash ? DigestKind::Blake2b256 : DigestKind::Md5;
      check.Expected = hash ? ToHex(hash->data(), hash->size()) : entry->Digest;
    }
    comparison.Add({path, std::move(entry), hash, root}, std::move(check), pending);
  }
  comparison.Finish(pending);
  if (options_.DigestCache) SaveDigestCache(fs_, cacheFile, refreshed);
}

}  // namespace qv
