// The check on every core lists, orders and raises exactly what a check that
// compares one entry after the other does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "common/file_helpers.h"
#include "common/md5.h"
#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "support/past_changes.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "support/unopenable_file.h"
#include "upgrade/check/digest_cache.h"
#include "upgrade/check/folder_check.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

struct Outcome {
  std::vector<std::string> pending;  // full local paths, in order
  std::string error;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  for (const auto& p : o.pending) *os << FileNameOf(p) << ' ';
  *os << "error: " << o.error;
}

// The comparison as it was before it ran in parallel, line by line, as the
// yardstick.
Outcome SequentialCheck(const std::string& folder, const std::string& manifest) {
  Outcome o;
  try {
    const std::vector<std::string> lines = SplitLines(manifest);
    for (size_t i = 1; i < lines.size(); ++i) {
      TQVFileObject entry;
      entry.LoadFromLine(lines[i]);
      const std::string joined = LocalPathOf(folder, entry.FileName);
      if (!PathStaysInside(folder, joined)) continue;
      const std::string path = NormalizePath(joined);
      if (FileExists(path) && GetFileSize64(path) == entry.FileSize &&
          MD5File(path) == entry.Digest)
        continue;
      o.pending.push_back(path);
    }
  } catch (const Exception& e) {
    o.error = e.what();
  }
  return o;
}

Outcome ParallelCheck(const std::string& folder, const std::string& manifest, unsigned threads,
                      bool cache) {
  TQuorvaneUpgrade u("127.0.0.1", 9000, folder);
  u.CheckThreads = threads;
  u.DigestCacheEnabled = cache;
  Outcome o;
  try {
    u.ParseManifest(manifest);
  } catch (const Exception& e) {
    o.error = e.what();
  }
  for (const TPendingFile& f : u.PendingFiles) o.pending.push_back(f.Path);
  return o;
}

// A folder of files of many sizes, so that largest-first visits them in an
// order other than the manifest's; half of them are current.
struct Folder {
  test::TempDir dir;
  std::vector<std::string> lines;  // one current or stale line per file, in manifest order
  std::optional<test::UnopenableFile> pipe;
  Folder() {
    for (int i = 0; i < 24; ++i) {
      std::string name = "f";  // appended, not concatenated: GCC 12 warns falsely on "f" + text
      name += std::to_string(i);
      name += ".bin";
      const std::string content(static_cast<size_t>((i * 7919) % 50000),
                                static_cast<char>('a' + i));
      dir.Write(name, content);
      TMD5Context c;
      MD5Init(c);
      MD5Update(c, content.data(), static_cast<uint32_t>(content.size()));
      const std::string md5 = MD5Final(c);
      const std::string digest = i % 2 ? md5 : std::string(32, '0');
      lines.push_back(name + "|" + std::to_string(content.size()) + "|" + digest + "|32");
    }
    pipe.emplace(dir.Path() + "pipe");
  }
  std::string Manifest(const std::vector<std::string>& extra, size_t at) const {
    std::vector<std::string> all = lines;
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(std::min(at, all.size())), extra.begin(),
               extra.end());
    std::string text = "0|1.0\r\n";
    for (const auto& l : all) text += l + "\r\n";
    return text;
  }
};

struct ParallelCase {
  std::string name;
  std::vector<std::string> extra;  // lines inserted into the folder's manifest
  size_t at;                       // before which entry line
  bool raises;
};
void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

// Many missing files, then the given line: an error past the first batch.
std::vector<std::string> ManyMissingThen(int n, const std::string& last) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string line = "missing";
    line += std::to_string(i);
    line += "|1|x|32";
    lines.push_back(line);
  }
  lines.push_back(last);
  lines.push_back("after|1|x|32");
  return lines;
}

class ParallelCheckTest : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelCheckTest, SameListOrderAndErrorAsOneByOne) {
  const ParallelCase& c = GetParam();
  Folder folder;
  const std::string manifest = folder.Manifest(c.extra, c.at);
  const Outcome expected = SequentialCheck(folder.dir.Path(), manifest);
  EXPECT_EQ(!expected.error.empty(), c.raises) << expected.error;
  for (unsigned threads : {1u, 2u, 8u}) {
    for (bool cache : {false, true}) {
      // Twice with the cache: the second check answers from what the first wrote.
      for (int round = 0; round < (cache ? 2 : 1); ++round)
        EXPECT_EQ(ParallelCheck(folder.dir.Path(), manifest, threads, cache), expected)
            << threads << " threads, cache " << cache << ", round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelCheckTest,
    ::testing::Values(
        ParallelCase{"NothingRaises", {}, 0, false},
        // The third entry cannot be opened: the first two are listed, no later one.
        ParallelCase{"ThirdEntryCannotBeOpened", {"pipe|0|x|32"}, 2, true},
        ParallelCase{"ThirdEntryIsMalformed", {"broken|12"}, 2, true},
        ParallelCase{"ThirdEntryHasNoSize", {"broken|1x|x|32"}, 2, true},
        ParallelCase{"EarlierOfTwoErrorsWins", {"pipe|0|x|32", "broken|1"}, 5, true},
        ParallelCase{"MalformedLineBeforeAnUnopenableFile", {"broken|1", "pipe|0|x|32"}, 5, true},
        ParallelCase{"LastEntryRaises", {"pipe|0|x|32"}, 100, true},
        ParallelCase{"NamesLeavingTheFolderAreDropped",
                     {"..\\outside|1|x|32", "sub\\..\\f3.bin|0|x|32", "missing|5|x|32"},
                     3,
                     false},
        ParallelCase{"ErrorPastTheFirstBatch", ManyMissingThen(5000, "pipe|0|x|32"), 7, true},
        ParallelCase{"MalformedPastTheFirstBatch", ManyMissingThen(4500, "x"), 7, true},
        ParallelCase{"SameNameTwice", {"f1.bin|7919|x|32", "f1.bin|7919|x|32"}, 0, false}));

// --- A signed folder checked by block roots -----------------------------------

// Bytes that never repeat a block.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

SignedBlocks BlocksOf(const std::string& content) {
  const uint32_t blockSize = DefaultSignedBlockSize(content.size());
  BlockRootHasher hasher(blockSize);
  hasher.Update(content.data(), content.size());
  return {content.size(), blockSize, hasher.Final()};
}

// Large enough that every thread count cuts it into several stretches,
// with a short last block.
constexpr size_t kLarge = (size_t{3} << 20) + 123;

// One entry line with what is signed for it, and what is on disk.
struct RootEntry {
  std::string line;
  SignedBlocks blocks;
};

// Each entry's release copy, and the local copy: the same, changed in one
// byte, of another size, missing, or not a file at all.
enum class Local { Current, Changed, OtherSize, Missing, Pipe };

struct RootFolder {
  test::TempDir dir;
  std::vector<RootEntry> entries;
  std::vector<std::unique_ptr<test::UnopenableFile>> pipes;

  void Add(const std::string& name, const std::string& release, Local local) {
    entries.push_back({test::EntryLine(name, release), BlocksOf(release)});
    std::string copy = release;
    if (local == Local::Changed) copy[copy.size() / 2] ^= 1;
    if (local == Local::OtherSize) copy += 'x';
    if (local == Local::Pipe)
      pipes.push_back(std::make_unique<test::UnopenableFile>(dir.Path() + name));
    if (local != Local::Missing && local != Local::Pipe) dir.Write(name, copy);
  }
  void AddLine(const std::string& line) { entries.push_back({line, {}}); }
  std::string Manifest() const {
    std::string text;
    for (const RootEntry& e : entries) text += e.line + "\r\n";
    return text;
  }
  std::vector<SignedBlocks> Blocks() const {
    std::vector<SignedBlocks> all;
    for (const RootEntry& e : entries) all.push_back(e.blocks);
    return all;
  }
};

// One entry after the other, each file read whole and its root taken in one go.
Outcome SequentialRootCheck(const RootFolder& f) {
  Outcome o;
  const std::string& folder = f.dir.Path();
  try {
    for (const RootEntry& e : f.entries) {
      TQVFileObject entry;
      entry.LoadFromLine(e.line);
      const std::string path = NormalizePath(LocalPathOf(folder, entry.FileName));
      if (FileExists(path) && GetFileSize64(path) == static_cast<int64_t>(e.blocks.Size) &&
          BlocksOf(test::ReadAll(path)) == e.blocks)
        continue;
      o.pending.push_back(path);
    }
  } catch (const Exception& e) {
    o.error = e.what();
  }
  return o;
}

Outcome ParallelRootCheck(const RootFolder& f, unsigned threads, bool cache) {
  const std::string manifest = f.Manifest();
  const std::vector<SignedBlocks> blocks = f.Blocks();
  FolderCheck check(RealFileSystem(), f.dir.Path(), {cache, threads, false});
  LineReader lines(manifest);
  std::vector<TPendingFile> pending;
  Outcome o;
  try {
    check.Compare(lines, nullptr, &blocks, pending);
  } catch (const Exception& e) {
    o.error = e.what();
  }
  for (const TPendingFile& p : pending) o.pending.push_back(p.Path);
  return o;
}

using test::WaitUntilPastChanges;

void ManySmall(RootFolder& f, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string content = Noise(static_cast<size_t>((i * 7919) % 20000), i);
    std::string name = "s";
    name += std::to_string(i);
    f.Add(name, content, i % 3 == 0 ? Local::Changed : Local::Current);
  }
}

struct RootCase {
  const char* name;
  std::function<void(RootFolder&)> build;
  bool raises;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class ParallelRootCheckTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(ParallelRootCheckTest, SameListOrderAndErrorAsOneByOne) {
  const RootCase& c = GetParam();
  RootFolder folder;
  c.build(folder);
  WaitUntilPastChanges(folder.dir.Path());
  const Outcome expected = SequentialRootCheck(folder);
  EXPECT_EQ(!expected.error.empty(), c.raises) << expected.error;
  const std::string cacheFile = folder.dir.Path() + kDigestCacheFileName;
  for (unsigned threads : {1u, 2u, 8u}) {
    for (bool cache : {false, true}) {
      std::filesystem::remove(cacheFile);
      // Cold, then warm: the second check answers from what the first wrote.
      for (int round = 0; round < (cache ? 2 : 1); ++round) {
        EXPECT_EQ(ParallelRootCheck(folder, threads, cache), expected)
            << threads << " threads, cache " << cache << ", round " << round;
        if (cache && !c.raises) {
          EXPECT_GT(LoadDigestCache(cacheFile).Size(), 0u);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelRootCheckTest,
    ::testing::Values(
        RootCase{"ManySmall", [](RootFolder& f) { ManySmall(f, 300); }, false},
        RootCase{"OneLarge", [](RootFolder& f) { f.Add("big", Noise(kLarge, 1), Local::Current); },
                 false},
        RootCase{"OneLargeChangedInTheMiddle",
                 [](RootFolder& f) { f.Add("big", Noise(kLarge, 1), Local::Changed); }, false},
        RootCase{"Mixed",
                 [](RootFolder& f) {
                   ManySmall(f, 40);
                   f.Add("sub\\big1", Noise(kLarge, 1), Local::Current);
                   f.Add("big2", Noise(kLarge, 2), Local::Changed);
                   f.Add("big3", Noise(kLarge, 3), Local::Missing);
                   f.Add("big4", Noise(kLarge, 4), Local::OtherSize);
                   f.Add("big5", Noise(kLarge * 2, 5), Local::Current);
                   ManySmall(f, 40);
                 },
                 false},
        // The large files are read after every entry is prepared, yet the
        // pending ones before the error are listed and none after it.
        RootCase{"UnopenableAfterLargeFiles",
                 [](RootFolder& f) {
                   f.Add("big1", Noise(kLarge, 1), Local::Changed);
                   f.Add("big2", Noise(kLarge, 2), Local::Current);
                   f.Add("pipe", "p", Local::Pipe);
                   f.Add("big3", Noise(kLarge, 3), Local::Changed);
                   ManySmall(f, 10);
                 },
                 true},
        RootCase{"UnopenableBeforeLargeFiles",
                 [](RootFolder& f) {
                   ManySmall(f, 10);
                   f.Add("pipe", "p", Local::Pipe);
                   f.Add("big1", Noise(kLarge, 1), Local::Changed);
                 },
                 true},
        RootCase{"MalformedAmongLargeFiles",
                 [](RootFolder& f) {
                   f.Add("big1", Noise(kLarge, 1), Local::Changed);
                   f.AddLine("broken|12");
                   f.Add("big2", Noise(kLarge, 2), Local::Changed);
                 },
                 true},
        RootCase{"SameLargeFileTwice",
                 [](RootFolder& f) {
                   f.Add("big", Noise(kLarge, 1), Local::Changed);
                   f.entries.push_back(f.entries.back());
                 },
                 false}));

}  // namespace
}  // namespace qv
