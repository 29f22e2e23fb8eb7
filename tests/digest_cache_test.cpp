// The digest cache: its file format refuses anything but what it wrote, and
// a check with it lists exactly what a check without it lists.
#include "upgrade/digest_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "common/md5.h"
#include "platform/errors.h"
#include "platform/input_file.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "upgrade/quorvane_upgrade.h"

namespace qv {
namespace {

DigestCacheEntry SampleEntry(int64_t size, uint64_t inode) {
  DigestCacheEntry e;
  e.Identity = {true, size, 1000, 2000, inode, 77};
  EXPECT_TRUE(e.SetDigest(DigestKind::Md5, "5d41402abc4b2a76b9719d911017c592"));
  return e;
}

std::string SampleBytes() {
  DigestCache cache;
  cache.Put("a.dll", SampleEntry(5, 1));
  DigestCacheEntry both = SampleEntry(9, 2);
  EXPECT_TRUE(both.SetDigest(DigestKind::Blake2b256, std::string(64, 'e')));
  cache.Put("sub/b.dll", both);
  return cache.Serialize();
}

TEST(DigestCacheFormat, ReadsBackWhatItWrote) {
  const DigestCache cache = DigestCache::Parse(SampleBytes(), 5000);
  ASSERT_EQ(cache.Size(), 2u);
  const DigestCacheEntry* a = cache.Lookup("a.dll", {true, 5, 1000, 2000, 1, 77});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Digest(DigestKind::Md5), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(a->Digest(DigestKind::Blake2b256), std::nullopt);
  const DigestCacheEntry* b = cache.Lookup("sub/b.dll", {true, 9, 1000, 2000, 2, 77});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Digest(DigestKind::Blake2b256), std::string(64, 'e'));
}

TEST(DigestCacheFormat, EveryTruncationFlipAndRandomFillIsAnEmptyCache) {
  const std::string bytes = SampleBytes();
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(DigestCache::Parse(bytes.substr(0, n), 5000).Size(), 0u) << "cut at " << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_EQ(DigestCache::Parse(flipped, 5000).Size(), 0u) << "flip at " << i;
  }
  EXPECT_EQ(DigestCache::Parse(bytes + '\0', 5000).Size(), 0u);
  std::mt19937 random(15);
  for (size_t n : {size_t{1}, size_t{48}, bytes.size(), size_t{4096}}) {
    std::string noise(n, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    EXPECT_EQ(DigestCache::Parse(noise, 5000).Size(), 0u) << n << " random bytes";
  }
}

TEST(DigestCacheFormat, AnotherVersionIsAnEmptyCache) {
  std::string bytes = SampleBytes();
  bytes.resize(bytes.size() - 32);
  bytes[8] = 2;  // the version, right after the magic
  uint8_t sum[32];
  crypto_generichash(sum, sizeof sum, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  bytes.append(reinterpret_cast<const char*>(sum), sizeof sum);
  EXPECT_EQ(DigestCache::Parse(bytes, 5000).Size(), 0u);
}

struct LookupCase {
  const char* name;
  FileIdentity now;
  int64_t writtenNs;
  bool answers;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class DigestCacheLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DigestCacheLookupTest, AnswersOnlyForTheRecordedFileChangedBeforeTheCache) {
  const LookupCase& c = GetParam();
  const DigestCache cache = DigestCache::Parse(SampleBytes(), c.writtenNs);
  EXPECT_EQ(cache.Lookup("a.dll", c.now) != nullptr, c.answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestCacheLookupTest,
    ::testing::Values(
        LookupCase{"Same", {true, 5, 1000, 2000, 1, 77}, 5000, true},
        LookupCase{"OtherSize", {true, 6, 1000, 2000, 1, 77}, 5000, false},
        LookupCase{"OtherModified", {true, 5, 1001, 2000, 1, 77}, 5000, false},
        LookupCase{"OtherChanged", {true, 5, 1000, 2001, 1, 77}, 5000, false},
        LookupCase{"OtherInode", {true, 5, 1000, 2000, 3, 77}, 5000, false},
        LookupCase{"OtherDevice", {true, 5, 1000, 2000, 1, 78}, 5000, false},
        LookupCase{"NotAFile", {false, 5, 1000, 2000, 1, 77}, 5000, false},
        LookupCase{"ChangedInTheCachesTick", {true, 5, 1000, 2000, 1, 77}, 2000, false},
        LookupCase{"ModifiedInTheCachesTick", {true, 5, 1000, 2000, 1, 77}, 1000, false},
        LookupCase{"ChangedJustBefore", {true, 5, 1000, 2000, 1, 77}, 2001, true}));

// --- The check with a cache --------------------------------------------------

const char* const kNames[] = {"a.dll", "sub/b.dll", "c.dll"};

std::string Md5Of(const std::string& text) {
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, text.data(), static_cast<uint32_t>(text.size()));
  return MD5Final(c);
}

// a.dll and sub/b.dll are current, c.dll differs in content only.
const std::string kManifest = "0|1\r\na.dll|5|" + Md5Of("hello") + "|32\r\nsub\\b.dll|5|" +
                              Md5Of("world") + "|32\r\nc.dll|5|" + Md5Of("fresh") + "|32\r\n";

std::vector<std::string> Pending(const std::string& folder, bool cache) {
  TQuorvaneUpgrade u("127.0.0.1", 9000, folder);
  u.DigestCacheEnabled = cache;
  u.ParseManifest(kManifest);
  std::vector<std::string> names;
  for (const TPendingFile& f : u.PendingFiles) names.push_back(f.Path.substr(folder.size()));
  return names;
}

struct timespec ModifiedOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtim;
}

void SetModified(const std::string& path, struct timespec when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Waits until the file clock is past every change made in folder so far, so
// that the files just written may be remembered. (A change can be stamped
// finer than the clock's tick, so leaving the current tick is not enough.)
void WaitUntilPastChanges(const std::string& folder) {
  int64_t last = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (const auto id = LStatIdentity(e.path().string()))
      last = std::max({last, id->ChangedNs, id->ModifiedNs});
  while (FileClockNowNs() <= last) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Rewrites the cache so that each entry says the opposite of the truth: any
// entry the check wrongly believes shows in its pending list.
void PoisonCache(const std::string& folder) {
  const std::string file = folder + kDigestCacheFileName;
  const DigestCache genuine = LoadDigestCache(file);
  ASSERT_EQ(genuine.Size(), 3u);
  DigestCache poisoned;
  for (const char* name : kNames) {
    const auto id = LStatIdentity(folder + name);
    const DigestCacheEntry* e = genuine.Lookup(name, *id);
    ASSERT_NE(e, nullptr) << name;
    DigestCacheEntry lie = *e;
    const bool current = std::string(name) != "c.dll";
    ASSERT_TRUE(lie.SetDigest(DigestKind::Md5, current ? Md5Of("other") : Md5Of("fresh")));
    poisoned.Put(name, lie);
  }
  ASSERT_TRUE(SaveDigestCache(RealFileSystem(), file, poisoned));
}

struct CacheCase {
  const char* name;
  std::function<void(const std::string& folder)> change;
  std::vector<std::string> mustRead;  // files whose entry must not be believed
};
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class DigestCacheCheckTest : public ::testing::TestWithParam<CacheCase> {};

TEST_P(DigestCacheCheckTest, ListsWhatACheckWithoutCacheLists) {
  const CacheCase& c = GetParam();
  test::TempDir dir;
  const std::string& folder = dir.Path();
  dir.Write("a.dll", "hello");
  dir.Write("sub/b.dll", "world");
  dir.Write("c.dll", "stale");
  WaitUntilPastChanges(folder);
  ASSERT_EQ(Pending(folder, true), (std::vector<std::string>{"c.dll"}));
  PoisonCache(folder);
  c.change(folder);
  const std::vector<std::string> truth = Pending(folder, false);
  // The poisoned entries invert every answer they give.
  std::vector<std::string> expected;
  for (const char* name : kNames) {
    const bool pending = std::find(truth.begin(), truth.end(), name) != truth.end();
    const bool read = std::find(c.mustRead.begin(), c.mustRead.end(), name) != c.mustRead.end();
    if (pending == read) expected.push_back(name);
  }
  EXPECT_EQ(Pending(folder, true), expected);
}

const std::vector<std::string> kAll = {"a.dll", "sub/b.dll", "c.dll"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestCacheCheckTest,
    ::testing::Values(
        CacheCase{"Unchanged", [](const std::string&) {}, {}},
        CacheCase{"SameSizeNewContentTimeRestored",
                  [](const std::string& f) {
                    const auto was = ModifiedOf(f + "a.dll");
                    const int fd = ::open((f + "a.dll").c_str(), O_WRONLY);
                    ASSERT_EQ(::pwrite(fd, "HELLO", 5, 0), 5);
                    ::close(fd);
                    SetModified(f + "a.dll", was);
                  },
                  {"a.dll"}},
        CacheCase{"ReplacedByRenameTimesKept",
                  [](const std::string& f) {
                    const auto was = ModifiedOf(f + "a.dll");
                    std::filesystem::copy_file(f + "a.dll", f + "a.new");
                    SetModified(f + "a.new", was);
                    ASSERT_EQ(::rename((f + "a.new").c_str(), (f + "a.dll").c_str()), 0);
                  },
                  {"a.dll"}},
        CacheCase{"Touched",
                  [](const std::string& f) {
                    ASSERT_EQ(::utimensat(AT_FDCWD, (f + "c.dll").c_str(), nullptr, 0), 0);
                  },
                  {"c.dll"}},
        CacheCase{"TouchedWithItsOwnTime",
                  [](const std::string& f) { SetModified(f + "c.dll", ModifiedOf(f + "c.dll")); },
                  {"c.dll"}},
        CacheCase{"RacilyClean",
                  [](const std::string& f) {
                    SetModified(f + kDigestCacheFileName, ModifiedOf(f + "a.dll"));
                  },
                  kAll},
        CacheCase{"NowAFolder",
                  [](const std::string& f) {
                    std::filesystem::remove(f + "a.dll");
                    std::filesystem::create_directory(f + "a.dll");
                  },
                  {"a.dll"}},
        CacheCase{"NowALinkToTheSameFile",
                  [](const std::string& f) {
                    std::filesystem::create_directory(f + "real");
                    ASSERT_EQ(::rename((f + "a.dll").c_str(), (f + "real/a.dll").c_str()), 0);
                    std::filesystem::create_symlink("real/a.dll", f + "a.dll");
                  },
                  {"a.dll"}},
        CacheCase{"LinkAlongThePath",
                  [](const std::string& f) {
                    // The file keeps every recorded field; only the way to it changed.
                    ASSERT_EQ(::rename((f + "sub").c_str(), (f + "sub2").c_str()), 0);
                    std::filesystem::create_directory_symlink("sub2", f + "sub");
                  },
                  {"sub/b.dll"}},
        CacheCase{"Damaged",
                  [](const std::string& f) {
                    const std::string file = f + kDigestCacheFileName;
                    std::string bytes = test::ReadAll(file);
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
  Pending(folder, true);
  PoisonCache(folder);
  const std::string file = folder + kDigestCacheFileName;
  const std::string bytes = test::ReadAll(file);
  const std::vector<std::string> truth = Pending(folder, false);
  std::mt19937 random(15);
  for (size_t n = 0; n <= bytes.size() + 8; ++n) {
    std::string damaged = bytes.substr(0, n);
    if (n > bytes.size())  // random bytes of lengths around the real one
      for (char& c : damaged.assign(n - 8 + random() % 64, '\0')) c = static_cast<char>(random());
    if (n == bytes.size()) continue;  // the whole poisoned cache is believed, as it should be
    dir.Write(kDigestCacheFileName, damaged);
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
  EXPECT_NE(fs.Failed, "");
}

TEST(DigestCacheCheck, SignedReleaseKeepsBothDigestsApart) {
  // An MD5 entry never answers for a BLAKE2b-256 comparison.
  DigestCacheEntry e = SampleEntry(5, 1);
  EXPECT_EQ(e.Digest(DigestKind::Blake2b256), std::nullopt);
  EXPECT_FALSE(e.SetDigest(DigestKind::Blake2b256, "5d41402abc4b2a76b9719d911017c592"));
  EXPECT_FALSE(e.SetDigest(DigestKind::Md5, ""));
}

}  // namespace
}  // namespace qv
