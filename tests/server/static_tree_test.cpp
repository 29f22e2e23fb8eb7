// A signed release published as a static tree: every object verifies against
// the envelope, a republish adds only what changed, and neither a failure
// part way nor a link planted in the tree leaves a reader anything but a
// whole release.
#include "server/static_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "common/wire.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server/release_signing.h"
#include "server/vendor_key.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;

// Every regular file below top by its path relative to top, with its bytes.
std::map<std::string, std::string> TreeOf(const std::string& top) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.symlink_status().type() == fs::file_type::regular)
      tree[fs::relative(e.path(), top).string()] = ReadAll(e.path().string());
  return tree;
}

struct Stamp {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The manifest names of a release, in manifest order.
std::vector<std::string> NamesIn(const std::string& manifest) {
  std::vector<std::string> names;
  size_t at = manifest.find("\r\n") + 2;
  while (at < manifest.size()) {
    names.push_back(manifest.substr(at, manifest.find('|', at) - at));
    at = manifest.find("\r\n", at) + 2;
  }
  return names;
}

class StaticTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = server::CreateVendorKey(keys.Path() + "vendor.key", "Demo");
    files = {{"big.bin", test::Noise(300000, 1)},
             {"sub/small.txt", "hello"},
             {"sub/other.bin", test::Noise(70000, 2)},
             {"twin.bin", test::Noise(300000, 1)}};
    for (const auto& [name, content] : files) source.Write(name, content);
  }

  // The release of what source holds now, hashed as quorvane-manifest
  // --static-out hashes it, and its envelope.
  struct Built {
    std::shared_ptr<const server::Release> release;
    std::string envelope;
  };
  Built Build(uint64_t sequence) {
    server::PublishSettings settings;
    settings.root = source.Path();
    settings.mode = 1;
    settings.version = "2.0";
    settings.signingFormat = 2;
    settings.blockIndexes = true;
    Built built{server::Release::Build(settings), {}};
    const uint64_t expiry = static_cast<uint64_t>(std::time(nullptr)) + 86400;
    built.envelope = SerializeEnvelope(server::SignRelease(*built.release, key, sequence, expiry));
    return built;
  }

  server::StaticPublished Publish(const Built& built, IFileSystem& fs = RealFileSystem()) {
    return server::PublishStaticTree(fs, *built.release, built.envelope, out());
  }

  std::string out() const { return tree.Path() + "out"; }
  std::string at(const std::string& rel) const { return out() + "/" + rel; }
  std::string Pointer() const { return ReadAll(at("current")); }

  // Replaces one file of the release folder with other bytes.
  void Change(const std::string& name, const std::string& content) {
    fs::remove(source.Path() + name);
    source.Write(name, content);
  }

  TempDir keys;
  TempDir source;
  TempDir tree;
  server::VendorKey key;
  test::Files files;
};

// What an updater checks of every object holds: the pointer names the
// release object by its SHA-256, which carries the manifest the server
// would serve and the envelope, and lists each name with the object that
// holds its bytes; each blob gives its signed root, each index parses as
// hashed at the signed block size and gives the same root.
TEST_F(StaticTreeTest, EveryObjectVerifiesAgainstTheEnvelope) {
  const Built built = Build(7);
  const server::StaticPublished published = Publish(built);
  const auto hex = wire::ParseStaticPointer(Pointer());
  ASSERT_TRUE(hex);
  EXPECT_EQ(*hex, published.releaseHex);
  const std::string bytes = ReadAll(at(wire::StaticReleasePath(*hex)));
  EXPECT_EQ(wire::HexOf(Sha256Of(bytes.data(), bytes.size())), *hex);
  const auto object = wire::ParseStaticRelease(bytes);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->manifest, built.release->Text());
  EXPECT_EQ(wire::CheckReplyBytes(object->manifest), built.release->CheckReply());
  SignatureEnvelope envelope;
  ASSERT_TRUE(ParseEnvelope(object->envelope, envelope));
  TrustAnchor anchor;
  std::string reason;
  ASSERT_TRUE(LoadTrustAnchor(keys.Path() + kKeyFileName, anchor, reason)) << reason;
  EXPECT_EQ(
      VerifyRelease(envelope, object->manifest, anchor, static_cast<uint64_t>(std::time(nullptr)),
                    {}, ManifestEntryCount(object->manifest)),
      "");

  const std::vector<std::string> names = NamesIn(object->manifest);
  ASSERT_EQ(object->objects.size(), names.size());
  ASSERT_EQ(envelope.Blocks.size(), names.size());
  std::map<std::string, std::string> content;
  for (const auto& [name, bytes] : files) content[name] = bytes;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const wire::StaticObject& o = object->objects[i];
    const SignedBlocks& signedBlocks = envelope.Blocks[i];
    EXPECT_EQ(o.name, names[i]);
    EXPECT_EQ(o.id, signedBlocks.Root);
    const std::string id = wire::HexOf(o.id);
    const std::string blob = ReadAll(at(wire::StaticBlobPath(id)));
    std::string name = names[i];
    std::replace(name.begin(), name.end(), '\\', '/');
    EXPECT_EQ(blob, content[name]);
    EXPECT_EQ(test::SignedBlocksOf(blob, signedBlocks.BlockSize), signedBlocks);
    if (blob.size() < static_cast<size_t>(wire::kMinIndexedSize)) {
      EXPECT_FALSE(fs::exists(at(wire::StaticIndexPath(id))));
      continue;
    }
    const auto index = ParseBlockIndex(ReadAll(at(wire::StaticIndexPath(id))));
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->hashed);
    EXPECT_EQ(index->blockSize, signedBlocks.BlockSize);
    EXPECT_EQ(index->fileSize, blob.size());
    EXPECT_EQ(RootOfBlockHashes(index->blockSize, index->fileSize, index->hashes),
              signedBlocks.Root);
  }
  // Two names of the same bytes share one blob and one index; nothing
  // temporary is left.
  EXPECT_EQ(object->objects[0].id, object->objects[3].id);
  EXPECT_EQ(TreeOf(out()).size(), 3 + 2 + 1 + 1u);
  EXPECT_EQ(published.written, 6u);
}

// Unchanged files keep their objects (the same inode, never rewritten) and
// so their URLs; only the changed file's blob and index and a new release
// object are added, the pointer moves, and the old release stays whole.
TEST_F(StaticTreeTest, ARepublishAddsOnlyWhatChangedAndMovesThePointer) {
  Publish(Build(1));
  const std::string before = Pointer();
  const auto first = TreeOf(out());
  std::map<std::string, Stamp> stamps;
  for (const auto& [rel, bytes] : first) stamps[rel] = StampOf(at(rel));

  Change("sub/other.bin", test::Noise(70000, 3));
  const server::StaticPublished published = Publish(Build(2));
  EXPECT_EQ(published.written, 3u);
  EXPECT_EQ(published.kept, 3u);
  EXPECT_NE(Pointer(), before);
  const auto second = TreeOf(out());
  std::vector<std::string> added;
  for (const auto& [rel, bytes] : second) {
    if (!first.contains(rel)) {
      added.push_back(rel.substr(0, rel.find('/')));
      continue;
    }
    if (rel == "current") continue;
    EXPECT_EQ(bytes, first.at(rel)) << rel;
    EXPECT_EQ(StampOf(at(rel)), stamps[rel]) << rel;
  }
  EXPECT_EQ(added, (std::vector<std::string>{"blobs", "index", "releases"}));
  EXPECT_TRUE(fs::exists(at(wire::StaticReleasePath(before.substr(0, 64)))));

  // The same release again: nothing is written but the pointer.
  const Built same = Build(3);
  Publish(same);
  const server::StaticPublished again = Publish(same);
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(again.kept, 6u);
}

// Each call of the file system fails in turn during a republish: the
// publish either fails, leaving the old pointer and no final name holding
// anything but its whole object, or ends with the tree a clean publish
// gives; a publish after the failure then completes the tree.
TEST_F(StaticTreeTest, AFailureAtAnyStepLeavesTheOldPointerAndNoPartialObject) {
  const std::string base = tree.Path() + "base";
  const std::string reference = tree.Path() + "reference";
  Publish(Build(1));
  fs::rename(out(), base);
  Change("sub/other.bin", test::Noise(70000, 4));
  Change("sub/small.txt", "hello again");
  const Built next = Build(2);

  fs::copy(base, reference, fs::copy_options::recursive);
  test::FaultyFileSystem counting;
  server::PublishStaticTree(counting, *next.release, next.envelope, reference);
  const auto published = TreeOf(reference);
  const auto old = TreeOf(base);
  ASSERT_GT(counting.Calls, 10);
  // A final name is only ever reached by a rename of a whole, synced file, so
  // even a publish killed part way leaves none half written; the pointer
  // moves after every object and folder is durable.
  const std::string pointerMove = "ReplaceFile " + reference + "/current.";
  const std::string pointerEnd = kTempSuffix + (" -> " + reference + "/current");
  size_t pointerAt = 0;
  for (size_t i = 0; i < counting.Log.size(); ++i) {
    const std::string& call = counting.Log[i];
    if (call.starts_with("CreateFile ")) {
      EXPECT_TRUE(call.ends_with(kTempSuffix)) << call;
    }
    if (call.starts_with(pointerMove) && call.ends_with(pointerEnd)) pointerAt = i;
  }
  ASSERT_GT(pointerAt, 0u);
  for (const char* folder : {"blobs", "index", "releases"}) {
    const auto synced = std::find(counting.Log.begin(), counting.Log.end(),
                                  "SyncFolder " + reference + "/" + folder);
    ASSERT_NE(synced, counting.Log.end()) << folder;
    EXPECT_LT(synced - counting.Log.begin(), static_cast<ptrdiff_t>(pointerAt)) << folder;
  }
  for (size_t i = pointerAt; i < counting.Log.size(); ++i)
    EXPECT_FALSE(counting.Log[i].starts_with("RenameFile")) << counting.Log[i];

  for (int k = 1; k <= counting.Calls; ++k) {
    fs::remove_all(out());
    fs::copy(base, out(), fs::copy_options::recursive);
    test::FaultyFileSystem faulty;
    faulty.FailAt = k;
    bool failed = false;
    try {
      Publish(next, faulty);
    } catch (const server::PublishError&) {
      failed = true;
    }
    SCOPED_TRACE(faulty.Failed);
    const auto now = TreeOf(out());
    if (!failed) {
      EXPECT_EQ(now, published);
      continue;
    }
    // Only a failed sync of the top folder comes after the pointer moved.
    if (faulty.Failed == "SyncFolder " + out() + "/")
      EXPECT_EQ(now.at("current"), published.at("current"));
    else
      EXPECT_EQ(now.at("current"), old.at("current"));
    for (const auto& [rel, bytes] : now) {
      if (rel == "current" || rel.ends_with(kTempSuffix)) continue;
      const auto& expected = old.contains(rel) ? old : published;
      ASSERT_TRUE(expected.contains(rel)) << rel;
      EXPECT_EQ(bytes, expected.at(rel)) << rel;
    }
    Publish(next);
    EXPECT_EQ(TreeOf(out()), published);
  }
}

// A link planted in the tree is never written through: where an object or
// a folder should be, the publish refuses and the pointer stays; at the
// pointer or a temporary name, the link itself is replaced. A file of the
// wrong size under an object's name is refused, not trusted.
TEST_F(StaticTreeTest, APlantedLinkIsNeverFollowed) {
  const Built built = Build(3);
  const std::string big = wire::HexOf(built.release->Blocks()[0].Root);
  const std::string victim = tree.Path() + "victim";
  struct Case {
    std::string rel;
    bool link;
    bool published;
  };
  const std::vector<Case> cases{{"current", true, true},
                                {wire::StaticBlobPath(big), true, false},
                                {wire::StaticBlobPath(big) + kTempSuffix, true, true},
                                {wire::StaticIndexPath(big), true, false},
                                {"blobs", true, false},
                                {"releases", true, false},
                                {wire::StaticBlobPath(big), false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    fs::remove_all(out());
    fs::create_directories(out());
    if (c.rel.find('/') != std::string::npos)
      fs::create_directories(at(c.rel.substr(0, c.rel.find('/'))));
    test::TempDir victimDir;
    const std::string target = c.rel.find('/') == std::string::npos && c.rel != "current"
                                   ? victimDir.Path()
                                   : victimDir.Write("file", "precious");
    if (c.link)
      fs::create_symlink(target, at(c.rel));
    else
      tree.Write("out/" + c.rel, "short");
    bool published = true;
    try {
      Publish(built);
    } catch (const server::PublishError& e) {
      published = false;
      EXPECT_NE(std::string(e.what()).find(c.link ? "link" : "bytes"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(fs::exists(at("current")), c.published);
    // A link at the pointer is replaced; one at a temporary name is another
    // writer's name, left alone and never written through.
    if (c.published && c.rel == "current") {
      EXPECT_NE(fs::symlink_status(at(c.rel)).type(), fs::file_type::symlink);
    }
    EXPECT_EQ(TreeOf(victimDir.Path()).size(), target == victimDir.Path() ? 0u : 1u);
    if (target != victimDir.Path()) {
      EXPECT_EQ(ReadAll(target), "precious");
    }
  }
}

// Another writer's file at a temporary name (what a second publisher wrote
// there) never reaches a final name: each publish writes under a name of its
// own, so only bytes it wrote and synced are renamed into place.
TEST_F(StaticTreeTest, AnotherWritersTemporaryFileNeverReachesAFinalName) {
  const Built built = Build(1);
  Publish(built);
  const auto whole = TreeOf(out());
  const std::string big = wire::HexOf(built.release->Blocks()[0].Root);
  for (const std::string rel :
       {wire::StaticBlobPath(big), wire::StaticIndexPath(big),
        wire::StaticReleasePath(Pointer().substr(0, 64)), std::string("current")}) {
    SCOPED_TRACE(rel);
    fs::remove_all(out());
    test::FaultyFileSystem faulty;
    // Just before this publish moves its file in, another writer puts a
    // short file at the name a publisher used to share.
    faulty.FailIf = [&](const std::string& op, const std::string& path) {
      if ((op == "RenameFile" || op == "ReplaceFile") && path.ends_with(" -> " + at(rel)))
        tree.Write("out/" + rel + kTempSuffix, "short");
      return false;
    };
    Publish(built, faulty);
    auto now = TreeOf(out());
    EXPECT_EQ(now[rel + kTempSuffix], "short");
    now.erase(rel + kTempSuffix);
    EXPECT_TRUE(now == whole);
  }
}

// A second publish into a tree that one is writing fails plainly, naming
// the lock, and leaves the first one's tree whole.
TEST_F(StaticTreeTest, ASecondPublishIntoTheTreeFailsPlainly) {
  const Built first = Build(1);
  const Built second = Build(2);
  test::FaultyFileSystem faulty;
  std::string refusal;
  faulty.FailIf = [&](const std::string& op, const std::string&) {
    if (op != "CreateFile" || !refusal.empty()) return false;
    try {
      Publish(second);
      refusal = "published";
    } catch (const server::PublishError& e) {
      refusal = e.what();
    }
    return false;
  };
  Publish(first, faulty);
  EXPECT_NE(refusal.find("another publish into this tree is running"), std::string::npos)
      << refusal;
  const auto afterFirst = TreeOf(out());
  fs::remove_all(out());
  Publish(first);
  EXPECT_TRUE(afterFirst == TreeOf(out()));
  // The lock goes with the publish: the next one runs.
  Publish(second);
  EXPECT_EQ(Pointer(), wire::StaticPointerText(Publish(second).releaseHex));
}

// A release object past what an updater reads is refused, with the reason,
// before anything is written; one at the limit is published.
TEST_F(StaticTreeTest, AReleaseObjectNoUpdaterReadsIsRefused) {
  const Built built = Build(1);
  Publish(built);
  const size_t size = fs::file_size(at(wire::StaticReleasePath(Pointer().substr(0, 64))));
  EXPECT_LE(size, wire::kMaxStaticReleaseSize);
  for (const size_t limit : {size - 1, size}) {
    SCOPED_TRACE(limit);
    fs::remove_all(out());
    try {
      server::PublishStaticTree(RealFileSystem(), *built.release, built.envelope, out(), limit);
      EXPECT_EQ(limit, size);
    } catch (const server::PublishError& e) {
      EXPECT_LT(limit, size);
      EXPECT_NE(std::string(e.what()).find(std::to_string(size) + " bytes"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("more than the " + std::to_string(limit) +
                                           " an updater reads"),
                std::string::npos)
          << e.what();
      EXPECT_TRUE(fs::is_empty(at("blobs"))) << "written before the refusal";
    }
    EXPECT_EQ(fs::exists(at("current")), limit == size);
  }
}

// A file changed after it was hashed is caught by the copy itself: its blob
// would match nothing signed, so the publish fails before any pointer.
TEST_F(StaticTreeTest, AFileChangedSinceItWasHashedIsNotPublished) {
  const Built built = Build(1);
  Change("sub/other.bin", test::Noise(70000, 9));
  try {
    Publish(built);
    ADD_FAILURE() << "published";
  } catch (const server::PublishError& e) {
    EXPECT_NE(std::string(e.what()).find("other.bin: changed while it was read"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(at("current")));
  EXPECT_FALSE(fs::exists(at(wire::StaticBlobPath(wire::HexOf(built.release->Blocks()[1].Root)))));
}

}  // namespace
}  // namespace qv
