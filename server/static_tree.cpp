/*
 * Publishes a release as a folder of immutable objects plus one pointer that is replaced last.
 * PublishStaticTree makes the folders, takes the tree's lock and builds the release object in
 * memory, then puts blobs and indexes, the release object and the pointer, in that order. Each
 * step relies on the one before being durable, so the folder syncs between them must keep their
 * places. Failures reach the caller as PublishError, and the StaticPublished passed along counts
 * objects written and kept.
 */
#include "server/static_tree.h"

#include <set>

#include "common/wire.h"
#include "platform/errors.h"
#include "platform/folder_lock.h"
#include "platform/format.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "server/static_blob.h"
#include "server/static_object.h"
#include "upgrade/crypto/hashes.h"

namespace qv::server {
namespace {

// Folders relative to the top. PutStaticObject expects its folder to exist, so the paths that wire
// builds must lie in one of these.
constexpr const char* kBlobs = "blobs";
constexpr const char* kIndexes = "index";
constexpr const char* kReleases = "releases";

void Count(ObjectPut put, StaticPublished& published) {
  // Both counters are size_t, so the conditional yields the member itself and the increment lands
  // in published.
  ++(put == ObjectPut::Written ? published.written : published.kept);
}

void SyncFolder(const StaticTarget& target, const char* rel) {
  try {
    target.fs.SyncFolder(target.top + rel);
  } catch (const Exception& e) {
    throw PublishError(std::string("cannot write the static tree: ") + e.what());
  }
}

// One entry's blob and, for an indexed file, its hashed index; an id met
// before (the same bytes under another name) is put once.
void PutEntryObjects(const StaticTarget& target, const ReleaseEntry& entry,
                     const SignedBlocks& blocks, const std::string& hex,
                     StaticPublished& published) {
  // The writer runs only when the name is still free: a blob already in place is kept without
  // reading the entry's file again.
  Count(PutStaticObject(target, wire::StaticBlobPath(hex), blocks.Size,
                        [&](IOutputFile& out) { CopySignedFile(entry, blocks, out); }),
        published);
  // A file too small to be indexed is complete with its blob alone.
  if (!IsIndexed(entry.stamp.size)) return;
  // A view into the bytes the release holds, not a copy; a missing index becomes an empty view and
  // is refused below.
  const std::string_view index = entry.blockIndex ? HashedIndexBytes(*entry.blockIndex) : "";
  if (index.empty())
    throw PublishError(Printable(entry.name, 4096) + ": no hashed block index was kept");
  Count(PutStaticObject(target, wire::StaticIndexPath(hex), index.size(),
                        [&](IOutputFile& out) { out.Write(index.data(), index.size()); }),
        published);
}

std::string ReleaseObjectBytes(const Release& release, const std::string& envelope,
                               size_t maxObjectSize) {
  const auto& entries = release.Entries();
  wire::StaticRelease object{release.Text(), envelope, {}};
  for (size_t i = 0; i < entries.size(); ++i) {
    // A name of 65535 bytes passes, one of 65536 is refused.
    if (entries[i].name.size() > 0xffff)
      throw PublishError(Printable(entries[i].name, 4096) + ": a name of a static release " +
                         "object takes at most 65535 bytes");
    // Entries and blocks are paired by position, which holds because PublishStaticTree has
    // compared their counts. Names with the same bytes each get a line here, though they share one
    // blob.
    object.objects.push_back({entries[i].name, release.Blocks()[i].Root});
  }
  std::string bytes = wire::StaticReleaseBytes(object);
  if (bytes.size() > maxObjectSize)
    throw PublishError(
        Format("the release object would take %zu bytes (a manifest of %zu bytes "
               "for %zu files), more than the %zu an updater reads; publish "
               "fewer files or shorter names",
               bytes.size(), object.manifest.size(), entries.size(), maxObjectSize));
  return bytes;
}

// One publisher writes a tree at a time; the lock is the kernel's on the
// folder itself, so nothing is left behind after a crash.
void RequireTreeLock(const FolderLock& lock, const std::string& top) {
  if (lock.state() == FolderLock::State::Taken) return;
  if (lock.state() == FolderLock::State::HeldElsewhere)
    throw PublishError(Printable(top, 4096) +
                       ": another publish into this tree is running (it holds the tree's "
                       "lock); publish again when it has ended");
  throw PublishError(Printable(top, 4096) + ": cannot take the tree's lock (" +
                     SysErrorMessage(lock.Error()) + ")");
}

}  // namespace

StaticPublished PublishStaticTree(IFileSystem& fs, const Release& release,
                                  const std::string& envelope, const std::string& out,
                                  size_t maxObjectSize) {
  const auto& entries = release.Entries();
  // Equal counts keep every Blocks()[i] below within range.
  if (release.SigningFormat() != 2 || release.Blocks().size() != entries.size())
    throw PublishError("a static tree is published only from a release hashed for format 2");
  // Paths are made by plain joining, so "site" must become "site/" or the blobs would land in
  // "siteblobs".
  const StaticTarget target{fs, out.ends_with('/') ? out : out + "/"};
  for (const char* folder : {kBlobs, kIndexes, kReleases}) PrepareStaticFolder(target, folder);
  // The lock is on the folder itself, so the folder has to be made first. It is a local of this
  // function so that it outlives the pointer's replacement.
  const FolderLock lock(target.top);
  RequireTreeLock(lock, target.top);

  // The release object is whole before any blob is written: one an updater
  // would refuse leaves the tree untouched.
  const std::string bytes = ReleaseObjectBytes(release, envelope, maxObjectSize);
  StaticPublished published;
  std::set<std::string> done;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SignedBlocks& blocks = release.Blocks()[i];
    const std::string hex = wire::HexOf(blocks.Root);
    // insert reports true only for a new id: two names with equal bytes give one blob, counted
    // once.
    if (done.insert(hex).second) PutEntryObjects(target, entries[i], blocks, hex, published);
  }
  // Synced before the release object is put, so that a crash cannot leave a release object whose
  // blobs' names were lost.
  SyncFolder(target, kBlobs);
  SyncFolder(target, kIndexes);

  // The object is named by the SHA-256 of its own bytes, so publishing identical bytes again finds
  // it in place and counts it as kept.
  const Hash256 name = Sha256Of(bytes.data(), bytes.size());
  published.releaseHex = wire::HexOf(name);
  Count(PutStaticObject(target, wire::StaticReleasePath(published.releaseHex), bytes.size(),
                        [&](IOutputFile& file) { file.Write(bytes.data(), bytes.size()); }),
        published);
  SyncFolder(target, kReleases);
  // Last: until this rename the tree serves the release it served before.
  ReplaceStaticFile(target, std::string(wire::kStaticPointerPath),
                    wire::StaticPointerText(published.releaseHex));
  // The pointer is in neither count.
  return published;
}

}  // namespace qv::server
