/*
 * Turns a folder into an immutable Release: walk, sort, load the signature if there is one, digest
 * the files, then build the manifest text and the replies. The vectors made on the way are matched
 * by position, so found, the block sizes, the digests and the envelope's entries must all keep the
 * sorted order. Find() relies on that same order for its binary search. A failure throws before a
 * Release is returned, so callers never see a partly built one.
 */
#include "server/release.h"

#include <algorithm>
#include <optional>

#include "common/wire.h"
#include "server/digest_pool.h"
#include "server/manifest_text.h"
#include "server/publish_error.h"
#include "server/release_signature.h"
#include "server/release_walk.h"
#include "upgrade/digest/block_root.h"

namespace qv::server {
namespace {

// Per found file, the index of previous when it was built from this very
// state of the file.
std::vector<KnownIndex> KnownIndexes(const std::vector<FoundFile>& found, const Release* previous) {
  // Either empty, when there is no previous release, or as long as found; a new or changed file
  // gets an empty KnownIndex so that later positions do not shift.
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

// The block size asked for, raised to the smallest a file of this size may
// be signed in; the default when none was asked for.
uint32_t BlockSizeToSign(int64_t fileSize, uint32_t asked) {
  const auto size = static_cast<uint64_t>(fileSize);
  if (asked == 0) return DefaultSignedBlockSize(size);
  // The size asked for is a floor: where a file's minimum is 4096, asking for 1024 gives 4096 and
  // asking for 8192 keeps 8192.
  return std::max(asked, wire::MinAcceptedBlockSize(size));
}

std::vector<uint32_t> BlockSizesToSign(const std::vector<FoundFile>& found, uint32_t asked) {
  std::vector<uint32_t> sizes;
  sizes.reserve(found.size());
  for (const FoundFile& file : found) sizes.push_back(BlockSizeToSign(file.stamp.size, asked));
  return sizes;
}

}  // namespace

std::shared_ptr<const Release> Release::Build(const PublishSettings& settings,
                                              const Release* previous) {
  CheckHeader(settings.mode, settings.version);
  // Tested once against size 0, before the walk; a file that needs larger blocks gets them in
  // BlockSizeToSign().
  if (settings.signedBlockSize != 0 && !SignableBlockSize(0, settings.signedBlockSize))
    throw PublishError("a signed block size is a power of two from 1 KiB to 4 MiB");
  std::vector<FoundFile> found =
      WalkRelease(settings.root, settings.largeFiles, settings.nameEncoding);
  // std::string compares as unsigned bytes: the order never depends on the locale.
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  // Read before any file is: a format-2 envelope says the block size each
  // file is indexed in.
  std::optional<LoadedSignature> signature;
  if (!settings.signatureFile.empty()) signature = LoadSignature(settings.signatureFile, found);
  auto release = std::make_shared<Release>();
  // A loaded envelope decides the format and, below, the block sizes; settings.signingFormat and
  // signedBlockSize count only without one.
  release->signingFormat_ = signature ? signature->envelope.Format : settings.signingFormat;
  DigestOptions options;
  options.threads = settings.threads;
  options.withBlake2b = release->signingFormat_ == 1;
  if (signature)
    options.rootBlockSizes = SignedBlockSizes(signature->envelope);
  else if (settings.signingFormat == 2)
    options.rootBlockSizes = BlockSizesToSign(found, settings.signedBlockSize);
  options.blockIndexes = settings.blockIndexes;
  if (settings.blockIndexes) options.knownIndexes = KnownIndexes(found, previous);
  std::vector<FileDigests> digests = DigestAll(found, options);
  release->entries_.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (release->signingFormat_ == 1) release->hashes_.push_back(std::move(digests[i].blake2b));
    // The block root is dereferenced unchecked: in format 2 one of the branches above has set
    // rootBlockSizes, with one size per found file.
    if (release->signingFormat_ == 2)
      release->blocks_.push_back({static_cast<uint64_t>(found[i].stamp.size),
                                  options.rootBlockSizes[i], *digests[i].blockRoot});
    // Moves name and path out of found, so nothing after this may read them there.
    release->entries_.push_back({std::move(found[i].name), std::move(found[i].path), found[i].stamp,
                                 AttributesOf(found[i].mode), std::move(digests[i].md5),
                                 std::move(digests[i].blockIndex)});
  }
  release->text_ = ManifestText(settings.mode, settings.version, release->entries_);
  // 0x7fffffff is 2147483647, so the longest manifest accepted is 2147483646 bytes.
  if (release->text_.size() >= 0x7fffffff)
    throw PublishError("the manifest would reach 2 GiB, more than a check reply carries");
  release->checkReply_ = wire::CheckReplyBytes(release->text_);
  // Has to come last: the check reads the entries, the manifest text and the hashes or blocks
  // filled in above.
  if (signature)
    release->signatureReply_ = SignatureReplyFor(*release, *signature, settings.keyFile);
  return release;
}

const ReleaseEntry* Release::Find(std::string_view name) const {
  // Finds the first name not below the one asked for, hence the equality test: with "a" and "c"
  // listed, "b" lands on "c" and gives null. The pointer is good only while this Release lives.
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), name,
      [](const ReleaseEntry& e, std::string_view n) { return std::string_view(e.name) < n; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

}  // namespace qv::server
