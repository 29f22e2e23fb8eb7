#include "server/release.h"

#include <algorithm>

#include "common/wire.h"
#include "server/digest_pool.h"
#include "server/manifest_text.h"
#include "server/publish_error.h"
#include "server/release_signature.h"
#include "server/release_walk.h"

namespace qv::server {
namespace {

// Per found file, the index of previous when it was built from this very
// state of the file.
std::vector<KnownIndex> KnownIndexes(const std::vector<FoundFile>& found, const Release* previous) {
  std::vector<KnownIndex> known;
  if (previous == nullptr) return known;
  known.reserve(found.size());
  for (const FoundFile& file : found) {
    const ReleaseEntry* entry = previous->Find(file.name);
    const bool same = entry != nullptr && entry->path == file.path && entry->stamp == file.stamp;
    known.push_back(same ? KnownIndex{entry->blockIndex, entry->digest} : KnownIndex{});
  }
  return known;
}

}  // namespace

std::shared_ptr<const Release> Release::Build(const PublishSettings& settings,
                                              const Release* previous) {
  CheckHeader(settings.mode, settings.version);
  std::vector<FoundFile> found = WalkRelease(settings.root, settings.largeFiles);
  // std::string compares as unsigned bytes: the order never depends on the locale.
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  const bool signing = settings.hashForSigning || !settings.signatureFile.empty();
  DigestOptions options;
  options.threads = settings.threads;
  options.withBlake2b = signing;
  options.blockIndexes = settings.blockIndexes;
  if (settings.blockIndexes) options.knownIndexes = KnownIndexes(found, previous);
  std::vector<FileDigests> digests = DigestAll(found, options);
  auto release = std::make_shared<Release>();
  release->entries_.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    release->entries_.push_back({std::move(found[i].name), std::move(found[i].path), found[i].stamp,
                                 AttributesOf(found[i].mode), std::move(digests[i].md5),
                                 std::move(digests[i].blockIndex)});
    if (signing) release->hashes_.push_back(std::move(digests[i].blake2b));
  }
  release->text_ = ManifestText(settings.mode, settings.version, release->entries_);
  if (release->text_.size() >= 0x7fffffff)
    throw PublishError("the manifest would reach 2 GiB, more than a check reply carries");
  release->checkReply_ = wire::CheckReplyBytes(release->text_);
  if (!settings.signatureFile.empty())
    release->signatureReply_ =
        SignatureReplyFor(*release, settings.signatureFile, settings.keyFile);
  return release;
}

const ReleaseEntry* Release::Find(std::string_view name) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), name,
      [](const ReleaseEntry& e, std::string_view n) { return std::string_view(e.name) < n; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

}  // namespace qv::server
