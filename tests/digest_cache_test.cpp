// The digest cache: its file format refuses anything but what it wrote, and
// a check with it lists exactly what a check without it lists.
#include "upgrade/check/digest_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "common/md5.h"
#include "platform/errors.h"
#include "platform/input_file.h"
#include "support/digest_cache_check.h"
#include "support/faulty_file_system.h"
#include "support/past_changes.h"
#include "support/temp_dir.h"
#include "upgrade/check/local_comparison.h"
#include "upgrade/check/stamp_reference.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

// Tests a cache of file digests at three levels: its serialized bytes and lookups, whole folder
// checks run with and without it, and single comparisons that read one cache and fill another. The
// sample entries share fixed times and a device, so changing one field is enough to make a lookup
// miss. The folder tests let a check write a cache and then poison it, so a believed entry gives
// the opposite answer and the resulting list shows which files were read. The comparison tests go
// through Add and Finish, and a reference stamp decides whether the file read is entered.
DigestCacheEntry SampleEntry(int64_t size, uint64_t inode) {
  DigestCacheEntry e;
  e.Identity = {true, size, 1000, 2000, inode, 77};
  EXPECT_TRUE(e.SetDigest(DigestKind::Md5, "5d41402abc4b2a76b9719d911017c592"));
  return e;
}

// Stands in for a block root: 64 hexadecimal digits are the 32 bytes of a 256-bit hash. It is not
// the root of any content here, as the format tests only store it and read it back.
const std::string kRoot(64, 'a');

// roots: whether one entry also holds a block root; without, the entries
// are laid out exactly as the version before roots laid them out.
std::string SampleBytes(bool roots = true) {
  DigestCache cache;
  cache.Put("a.dll", SampleEntry(5, 1));
  DigestCacheEntry both = SampleEntry(9, 2);
  EXPECT_TRUE(both.SetDigest(DigestKind::Blake2b256, std::string(64, 'e')));
  cache.Put("sub/b.dll", both);
  if (roots) {
    // The root is stored with the block size it was taken at and sits beside the MD5 from
    // SampleEntry, so one entry has to carry both through the file.
    DigestCacheEntry rooted = SampleEntry(3, 4);
    EXPECT_TRUE(rooted.SetDigest(DigestKind::BlockRoot, kRoot, 4096));
    cache.Put("c.dat", rooted);
  }
  return cache.Serialize();
}

// The cache file's own identity: written after every sample entry's times.
FileIdentity CacheFile(int64_t modifiedNs, int64_t changedNs, uint64_t device = 77) {
  // Only the times and the device matter to the lookups. The device defaults to that of the sample
  // entries, because a cache file on another device answers for nothing.
  return {true, 100, modifiedNs, changedNs, 9, device};
}
// Both times lie after the 1000 and 2000 of the sample entries, so a lookup against this cache
// file fails only for a reason the test itself brings in.
const FileIdentity kCacheFile = CacheFile(5000, 5000);

TEST(DigestCacheFormat, ReadsBackWhatItWrote) {
  const DigestCache cache = DigestCache::Parse(SampleBytes(), kCacheFile);
  ASSERT_EQ(cache.Size(), 3u);
  // The identity has to repeat every field SampleEntry recorded: size 5, modified 1000, changed
  // 2000, inode 1, device 77. ASSERT stops the test on a miss, since the pointer is used right
  // after.
  const DigestCacheEntry* a = cache.Lookup("a.dll", {true, 5, 1000, 2000, 1, 77});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Digest(DigestKind::Md5), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(a->Digest(DigestKind::Blake2b256), std::nullopt);
  const DigestCacheEntry* b = cache.Lookup("sub/b.dll", {true, 9, 1000, 2000, 2, 77});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Digest(DigestKind::Blake2b256), std::string(64, 'e'));
  // A digest that was never stored reads back as nothing, not as an empty or zero one, even though
  // another entry in the same file does hold a root.
  EXPECT_EQ(b->Digest(DigestKind::BlockRoot, 4096), std::nullopt);
  const DigestCacheEntry* c = cache.Lookup("c.dat", {true, 3, 1000, 2000, 4, 77});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Digest(DigestKind::Md5), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(c->Digest(DigestKind::BlockRoot, 4096), kRoot);
}

TEST(DigestCacheFormat, EveryTruncationFlipAndRandomFillIsAnEmptyCache) {
  const std::string bytes = SampleBytes();
  // Cuts at each length from 0 to one byte short of the whole. A size of 0 each time means that no
  // entries are salvaged from the part that is still intact.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(DigestCache::Parse(bytes.substr(0, n), kCacheFile).Size(), 0u) << "cut at " << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    // Changes the lowest bit of one byte at a time, so damage is tried in the header, the entries
    // and the trailing checksum alike.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_EQ(DigestCache::Parse(flipped, kCacheFile).Size(), 0u) << "flip at " << i;
  }
  // One extra byte after a complete, valid file is refused as well: the length has to match
  // exactly.
  EXPECT_EQ(DigestCache::Parse(bytes + '\0', kCacheFile).Size(), 0u);
  // The fixed seed gives the same noise on each run, so a failing length can be reproduced.
  std::mt19937 random(15);
  for (size_t n : {size_t{1}, size_t{48}, bytes.size(), size_t{4096}}) {
    std::string noise(n, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    EXPECT_EQ(DigestCache::Parse(noise, kCacheFile).Size(), 0u) << n << " random bytes";
  }
}

TEST(DigestCacheFormat, AnotherVersionIsAnEmptyCache) {
  // Version 1 entered files by the system clock: on a file system with
  // whole-second times its entries can hide a change. Version 2 had no
  // roots; a file of it is exactly these bytes with its number.
  for (const char version : {0, 1, 2, 4}) {
    std::string bytes = SampleBytes(false);
    // Drops the 32 byte checksum at the end so that it can be made again over the changed version.
    // With the old one left in place the file would be refused for its checksum, and the version
    // test would prove nothing.
    bytes.resize(bytes.size() - 32);
    bytes[8] = version;  // the version, right after the magic
    const Hash256 sum = Blake2b256Of(bytes.data(), bytes.size());
    bytes.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    EXPECT_EQ(DigestCache::Parse(bytes, kCacheFile).Size(), 0u) << int(version);
  }
}

// One lookup of a.dll: the identity the file has now, the identity of the cache file the entries
// came from, and whether the entry may answer. The entry itself is the same in each case, with
// modified 1000 and changed 2000.
struct LookupCase {
  const char* name;
  FileIdentity now;
  FileIdentity cacheFile;
  bool answers;
};
// GoogleTest prints a parameter through this overload, so a failure shows the case's name instead
// of the raw bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class DigestCacheLookupTest : public ::testing::TestWithParam<LookupCase> {};

// The cases fix a strict bound: both times of the cache file have to be later than the later time
// of the entry, here 2000. With 2001 and 2001 it answers; with 2000 and 2000, or 9000 and 2000, it
// does not, since a change in the same step would leave the same stamp.
TEST_P(DigestCacheLookupTest, AnswersOnlyForTheRecordedFileChangedBeforeTheCache) {
  const LookupCase& c = GetParam();
  const DigestCache cache = DigestCache::Parse(SampleBytes(), c.cacheFile);
  EXPECT_EQ(cache.Lookup("a.dll", c.now) != nullptr, c.answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestCacheLookupTest,
    ::testing::Values(
        LookupCase{"Same", {true, 5, 1000, 2000, 1, 77}, kCacheFile, true},
        LookupCase{"OtherSize", {true, 6, 1000, 2000, 1, 77}, kCacheFile, false},
        LookupCase{"OtherModified", {true, 5, 1001, 2000, 1, 77}, kCacheFile, false},
        LookupCase{"OtherChanged", {true, 5, 1000, 2001, 1, 77}, kCacheFile, false},
        LookupCase{"OtherInode", {true, 5, 1000, 2000, 3, 77}, kCacheFile, false},
        LookupCase{"OtherDevice", {true, 5, 1000, 2000, 1, 78}, kCacheFile, false},
        LookupCase{"NotAFile", {false, 5, 1000, 2000, 1, 77}, kCacheFile, false},
        LookupCase{
            "ChangedInTheCachesStep", {true, 5, 1000, 2000, 1, 77}, CacheFile(2000, 2000), false},
        LookupCase{
            "ModifiedInTheCachesStep", {true, 5, 1000, 2000, 1, 77}, CacheFile(1000, 5000), false},
        LookupCase{"ChangedJustBefore", {true, 5, 1000, 2000, 1, 77}, CacheFile(2001, 2001), true},
        // Its modification time set forward: when it was written shows in the other.
        LookupCase{
            "CacheTimeSetForward", {true, 5, 1000, 2000, 1, 77}, CacheFile(9000, 2000), false},
        // Stamped by another file system: its clock or step may differ.
        LookupCase{"CacheOnAnotherDevice",
                   {true, 5, 1000, 2000, 1, 77},
                   CacheFile(5000, 5000, 78),
                   false}));

// --- The check with a cache --------------------------------------------------

using namespace digest_cache_check;

// Runs each case in a fresh folder: fill the cache, poison it, apply the change, then compare a
// check that uses the cache with one that does not. The order matters, as the change has to meet a
// cache that was already believable.
TEST_P(DigestCacheCheckTest, ListsWhatACheckWithoutCacheLists) {
  const CacheCase& c = GetParam();
  test::TempDir dir;
  const std::string& folder = dir.Path();
  dir.Write("a.dll", "hello");
  dir.Write("sub/b.dll", "world");
  dir.Write("c.dll", "stale");
  // A file stamped in the same time step as the check is not entered in the cache. Without this
  // wait the cache could lack entries, and the poisoning would have nothing to turn round.
  WaitUntilPastChanges(folder);
  // This run also writes the cache that the next line poisons, so it has to come first. The list
  // itself confirms the starting state, in which only c.dll differs.
  ASSERT_EQ(Pending(folder, true), (std::vector<std::string>{"c.dll"}));
  PoisonCache(folder);
  c.change(folder);
  const std::vector<std::string> truth = Pending(folder, false);
  // The poisoned entries invert every answer they give.
  std::vector<std::string> expected;
  // A file that is read shows its true state, and one answered from the cache shows the opposite.
  // So a name is expected when it is pending and read, or neither. In ReplacedByRenameTimesKept,
  // a.dll is read and current, so it is left out; sub/b.dll is current but not read, so it is
  // listed; c.dll is pending but not read, so it is left out.
  for (const char* name : kNames) {
    const bool pending = std::find(truth.begin(), truth.end(), name) != truth.end();
    const bool read = std::find(c.mustRead.begin(), c.mustRead.end(), name) != c.mustRead.end();
    if (pending == read) expected.push_back(name);
  }
  EXPECT_EQ(Pending(folder, true), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestCacheCheckTest,
    ::testing::Values(
        CacheCase{"Unchanged", [](const std::string&) {}, {}},
        CacheCase{"SameSizeNewContentTimeRestored",
                  [](const std::string& f) {
                    const auto was = ModifiedOf(f + "a.dll");
                    // Opening for both reading and writing keeps the file and its length, so five
                    // bytes over five leave the size and the inode as they were.
                    std::fstream out(test::FsPath(f + "a.dll"),
                                     std::ios::in | std::ios::out | std::ios::binary);
                    ASSERT_TRUE(out.write("HELLO", 5).flush());
                    out.close();
                    // Comes after the close, so that nothing done to the stream can move the
                    // modification time again. What still gives the change away is the changed
                    // time, which cannot be set back this way.
                    SetModified(f + "a.dll", was);
                  },
                  {"a.dll"}},
        CacheCase{"ReplacedByRenameTimesKept",
                  [](const std::string& f) {
                    const auto was = ModifiedOf(f + "a.dll");
                    // The copy has the same content, size and modification time but is a different
                    // file, so its inode tells it from the recorded one once it is renamed into
                    // place.
                    std::filesystem::copy_file(f + "a.dll", f + "a.new");
                    SetModified(f + "a.new", was);
                    std::filesystem::rename(test::FsPath(f + "a.new"), test::FsPath(f + "a.dll"));
                  },
                  {"a.dll"}},
        CacheCase{"Touched",
                  [](const std::string& f) {
                    SetModified(f + "c.dll", std::filesystem::file_time_type::clock::now());
                  },
                  {"c.dll"}},
        CacheCase{"TouchedWithItsOwnTime",
                  [](const std::string& f) { SetModified(f + "c.dll", ModifiedOf(f + "c.dll")); },
                  {"c.dll"}},
        CacheCase{"RacilyClean",
                  [](const std::string& f) {
                    // Moves the cache file's modification time back to that of a.dll, the first
                    // file written. No entry is then strictly older than the cache, so all files
                    // have to be read although none of them changed.
                    SetModified(f + kDigestCacheFileName, ModifiedOf(f + "a.dll"));
                  },
                  kAll},
        CacheCase{"NowAFolder",
                  [](const std::string& f) {
                    std::filesystem::remove(f + "a.dll");
                    std::filesystem::create_directory(f + "a.dll");
                  },
                  {"a.dll"}},
        CacheCase{"Damaged",
                  [](const std::string& f) {
                    const std::string file = f + kDigestCacheFileName;
                    std::string bytes = test::ReadAll(file);
                    // One flipped bit inside the file is enough to lose the entire cache, not just
                    // the entry it falls in.
                    bytes[20] = static_cast<char>(bytes[20] ^ 0x40);
                    std::filesystem::remove(file);
                    FILE* out = std::fopen(file.c_str(), "wb");
                    std::fwrite(bytes.data(), 1, bytes.size(), out);
                    std::fclose(out);
                  },
                  kAll},
        CacheCase{"Missing",
                  [](const std::string& f) { std::filesystem::remove(f + kDigestCacheFileName); },
                  kAll}));

TEST(DigestCacheCheck, CacheCutAtEveryByteOrRandomListsWhatACheckWithoutCacheLists) {
  test::TempDir dir;
  const std::string& folder = dir.Path();
  dir.Write("a.dll", "hello");
  dir.Write("sub/b.dll", "world");
  dir.Write("c.dll", "stale");
  WaitUntilPastChanges(folder);
  // Called for its effect alone: it leaves a cache file behind to poison. The list it returns is
  // not needed.
  Pending(folder, true);
  PoisonCache(folder);
  const std::string file = folder + kDigestCacheFileName;
  const std::string bytes = test::ReadAll(file);
  const std::vector<std::string> truth = Pending(folder, false);
  std::mt19937 random(15);
  // Lengths below the real one are plain cuts, starting with an empty file. The eight rounds past
  // it use random bytes instead.
  for (size_t n = 0; n <= bytes.size() + 8; ++n) {
    std::string damaged = bytes.substr(0, n);
    // For a real length of 200, n runs from 201 to 208 and the noise is between 193 and 263 bytes
    // long. The assign call replaces the copied bytes before the loop fills them.
    if (n > bytes.size())  // random bytes of lengths around the real one
      for (char& c : damaged.assign(n - 8 + random() % 64, '\0')) c = static_cast<char>(random());
    if (n == bytes.size()) continue;  // the whole poisoned cache is believed, as it should be
    dir.Write(kDigestCacheFileName, damaged);
    // The entries are poisoned, so a damaged cache that was believed even in part would change
    // this list. The damaged file is written afresh in each round because a check with the cache
    // on may replace it.
    ASSERT_EQ(Pending(folder, true), truth) << n;
  }
}

TEST(DigestCacheCheck, AFolderThatCannotBeWrittenGetsNoCacheAndTheSameList) {
  test::TempDir dir;
  dir.Write("a.dll", "hello");
  dir.Write("c.dll", "stale");
  test::FaultyFileSystem fs;
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "CreateFile"; };
  TQuorvaneUpgrade u("127.0.0.1", 9000, dir.Path());
  u.DigestCacheEnabled = true;
  u.FileSystem = &fs;
  u.ParseManifest(kManifest);
  EXPECT_EQ(u.PendingCount, 2);  // sub/b.dll is missing, c.dll differs
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + kDigestCacheFileName));
  // Shows that a creation was really attempted and refused; otherwise the test would pass without
  // having met the fault.
  EXPECT_NE(fs.Failed, "");
}

TEST(DigestCacheCheck, AFolderWhereNoMarkerCanBeMadeGetsTheSameListAndNoNewEntry) {
  test::TempDir dir;
  dir.Write("a.dll", "hello");
  dir.Write("sub/b.dll", "world");
  dir.Write("c.dll", "stale");
  WaitUntilPastChanges(dir.Path());
  test::FaultyFileSystem fs;
  fs.FailIf = [&](const std::string& op, const std::string& path) {
    // Refuses only the marker and lets the cache file itself be created, so what is tested is the
    // missing time reference and not a folder that cannot be written.
    return op == "CreateFile" && path == dir.Path() + kStampMarkerName;
  };
  EXPECT_EQ(Pending(dir.Path(), true, &fs), (std::vector<std::string>{"c.dll"}));
  EXPECT_NE(fs.Failed, "");
  EXPECT_EQ(LoadDigestCache(dir.Path() + kDigestCacheFileName).Size(), 0u);
  EXPECT_EQ(Pending(dir.Path(), true), (std::vector<std::string>{"c.dll"}));
  // Once the marker can be made, all three files are entered, including c.dll: an entry records
  // what a file holds, whether or not that matches the release.
  EXPECT_EQ(LoadDigestCache(dir.Path() + kDigestCacheFileName).Size(), 3u);
}

// --- Which files a comparison enters -----------------------------------------

struct EnterCase {
  const char* name;
  // The check's reference made from the file's own identity; nothing: none.
  std::function<std::optional<FileIdentity>(FileIdentity)> reference;
  bool entered;
};
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class LocalComparisonEnterTest : public ::testing::TestWithParam<EnterCase> {};

// The file matches the release in each case, so nothing is ever pending. Only the reference stamp
// varies, and with it whether the digest just computed is entered in the refreshed cache.
TEST_P(LocalComparisonEnterTest, EntersAFileReadOnlyWhenStampedBeforeTheCheckBegan) {
  test::TempDir dir;
  const std::string path = dir.Write("a.dll", "hello");
  const auto id = LStatIdentity(path);
  ASSERT_TRUE(id);
  DigestCache refreshed;
  LocalComparison comparison(1, nullptr, &refreshed, GetParam().reference(*id));
  std::vector<TPendingFile> out;
  comparison.Add({path, std::make_unique<TQVFileObject>(), std::nullopt},
                 {"a.dll", 5, DigestKind::Md5, Md5Of("hello"), true}, out);
  comparison.Finish(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(refreshed.Size(), GetParam().entered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalComparisonEnterTest,
    ::testing::Values(
        EnterCase{"NoReference", [](FileIdentity) { return std::nullopt; }, false},
        // Made in the same step as the file's last change: it could change again unseen.
        EnterCase{"SameStep", [](FileIdentity id) { return std::optional(id); }, false},
        EnterCase{"NextStep",
                  [](FileIdentity id) {
                    // One past the later of the two times is the smallest stamp that lies after
                    // both, so this case sits right on the bound that SameStep just misses.
                    id.ModifiedNs = id.ChangedNs = std::max(id.ModifiedNs, id.ChangedNs) + 1;
                    return std::optional(id);
                  },
                  true},
        EnterCase{"AnotherDevice",
                  [](FileIdentity id) {
                    id.ModifiedNs = id.ChangedNs = std::max(id.ModifiedNs, id.ChangedNs) + 1;
                    // The times would allow the entry, but stamps from two devices cannot be put
                    // in order, so the file is left out.
                    ++id.Device;
                    return std::optional(id);
                  },
                  false}));

TEST(DigestCacheCheck, SignedReleaseKeepsBothDigestsApart) {
  // An MD5 entry never answers for a BLAKE2b-256 comparison.
  DigestCacheEntry e = SampleEntry(5, 1);
  EXPECT_EQ(e.Digest(DigestKind::Blake2b256), std::nullopt);
  // An MD5 text has 32 digits where BLAKE2b-256 needs 64, so the setter refuses it and reports
  // false.
  EXPECT_FALSE(e.SetDigest(DigestKind::Blake2b256, "5d41402abc4b2a76b9719d911017c592"));
  EXPECT_FALSE(e.SetDigest(DigestKind::Md5, ""));
  // A root says nothing without the blocks it was taken in.
  EXPECT_FALSE(e.SetDigest(DigestKind::BlockRoot, kRoot, 0));
  // A refused root leaves the entry without one, not half set.
  EXPECT_FALSE(e.HasRoot);
  ASSERT_TRUE(e.SetDigest(DigestKind::BlockRoot, kRoot, 4096));
  EXPECT_EQ(e.Digest(DigestKind::BlockRoot, 4096), kRoot);
  EXPECT_EQ(e.Digest(DigestKind::BlockRoot, 8192), std::nullopt);
  EXPECT_EQ(e.Digest(DigestKind::BlockRoot), std::nullopt);
  EXPECT_EQ(e.Digest(DigestKind::Md5), "5d41402abc4b2a76b9719d911017c592");
}

// --- Roots in the cache, through a comparison ----------------------------------

std::string RootHex(const std::string& content, uint32_t blockSize) {
  BlockRootHasher hasher(blockSize);
  hasher.Update(content.data(), content.size());
  const Hash256 root = hasher.Final();
  return ToHex(root.data(), root.size());
}

// A stamp just after the file's last change: the file may be entered, and
// a cache written then may answer for it.
FileIdentity JustAfter(FileIdentity id) {
  id.ModifiedNs = id.ChangedNs = std::max(id.ModifiedNs, id.ChangedNs) + 1;
  return id;
}

struct RootLookupCase {
  const char* name;
  uint32_t cachedBlockSize;  // of the cache's root, which claims the file current
  size_t size;               // of the file: small, or large enough for stretches
  bool believed;
};
void PrintTo(const RootLookupCase& c, std::ostream* os) { *os << c.name; }

class DigestCacheRootTest : public ::testing::TestWithParam<RootLookupCase> {};

TEST_P(DigestCacheRootTest, ARootAnswersOnlyAtItsBlockSizeAndJoinsTheFilesOtherDigests) {
  const RootLookupCase& c = GetParam();
  test::TempDir dir;
  const std::string content(c.size, 'q');
  const std::string path = dir.Write("a.dat", content);
  const auto id = LStatIdentity(path);
  ASSERT_TRUE(id);
  // The release's copy differs: only a believed entry says it is current.
  const std::string expected = RootHex(content + "!", 4096);
  DigestCacheEntry lie;
  lie.Identity = *id;
  // Only the root lies; the MD5 is true, so it can be followed into the refreshed cache at the
  // end.
  ASSERT_TRUE(lie.SetDigest(DigestKind::Md5, Md5Of(content)));
  ASSERT_TRUE(lie.SetDigest(DigestKind::BlockRoot, expected, c.cachedBlockSize));
  DigestCache written;
  written.Put("a.dat", lie);
  // Goes through Serialize and Parse because the cache file's identity is supplied there, and
  // without a later stamp no lookup would answer.
  const DigestCache previous = DigestCache::Parse(written.Serialize(), JustAfter(*id));
  DigestCache refreshed;
  LocalComparison comparison(2, &previous, &refreshed, JustAfter(*id));
  std::vector<TPendingFile> out;
  LocalCheck check{"a.dat", static_cast<int64_t>(c.size), DigestKind::BlockRoot, expected, true};
  check.BlockSize = 4096;
  comparison.Add({path, std::make_unique<TQVFileObject>(), std::nullopt}, std::move(check), out);
  comparison.Finish(out);
  // When believed, the false root equals the expected one and the file passes as current. When the
  // block sizes differ the file is read, its true root does not match, and it is pending.
  EXPECT_EQ(out.size(), c.believed ? 0u : 1u);
  // Read or not, the file's entry keeps its MD5 and holds its true root
  // at the block size read, or the believed one.
  const auto now = LStatIdentity(path);
  const std::string saved = refreshed.Serialize();
  const DigestCache next = DigestCache::Parse(saved, JustAfter(*now));
  const DigestCacheEntry* entry = next.Lookup("a.dat", *now);
  ASSERT_NE(entry, nullptr);
  // A comparison by root does not need an MD5, so this one has to come over from the previous
  // entry, which is still valid because the file's identity did not change.
  EXPECT_EQ(entry->Digest(DigestKind::Md5), Md5Of(content));
  EXPECT_EQ(entry->Digest(DigestKind::BlockRoot, 4096),
            c.believed ? expected : RootHex(content, 4096));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestCacheRootTest,
    ::testing::Values(RootLookupCase{"SameBlockSize", 4096, 5000, true},
                      RootLookupCase{"OtherBlockSize", 8192, 5000, false},
                      RootLookupCase{"LargeFileSameBlockSize", 4096, 3 << 20, true},
                      RootLookupCase{"LargeFileOtherBlockSize", 2048, 3 << 20, false}));

}  // namespace
}  // namespace qv
