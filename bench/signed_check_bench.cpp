// The first check of a signed format-2 folder (each file judged by its size
// and block root), no digest cache, every core, files in the page cache;
// each figure a ratio against md5sum over the same files taken in the same
// repetition (5 repetitions: median, min and max; "load" is the one-minute
// load average as each repetition ended):
//  - LargeFile: one 4 GiB file, whose blocks are hashed by every thread in
//    stretches, against md5sum of it.
//  - ManyFiles: 10,000 files of 100 KiB in 100 folders, one file per task,
//    against one sequential md5sum over them.
// Files go under $QV_CHECK_TREE_PARENT (default /tmp) and are removed at exit.
//
// On the 2-core build machine (SHA-256 with the CPU's SHA instructions at
// about 1.35 GB/s a core, MD5 at 0.64 GB/s: two cores at best give 0.24x
// before any read), nothing else running (load average 0.7-1.0, this
// benchmark's own threads counted): LargeFile 0.215x [0.209, 0.232];
// ManyFiles 0.302x [0.285, 0.314]. With other builds running (load 2.1-3.3)
// both lose much more than md5sum does, as the check wants both cores and
// md5sum one: LargeFile 0.39-0.40x, ManyFiles 0.32-0.52x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text_lines.h"
#include "repeated_runs.h"
#include "upgrade/check/folder_check.h"
#include "upgrade/digest/block_root.h"

namespace {

constexpr uint64_t kLargeSize = uint64_t{4} << 30;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr size_t kSmallSize = 100 * 1024;

// A signed folder: its files, manifest and what the envelope signs for each.
struct SignedTree {
  std::string root;  // ends with "/"
  std::string manifest;
  std::vector<qv::SignedBlocks> blocks;
  std::vector<std::string> files;  // full paths, for md5sum
};

std::string NewRoot() {
  const char* parent = std::getenv("QV_CHECK_TREE_PARENT");
  std::string pattern = std::string(parent ? parent : "/tmp") + "/qv-signed-check.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  // Kept apart from the tree, which is gone by the time exit handlers run.
  static std::vector<std::string>* const roots = new std::vector<std::string>;
  if (roots->empty())
    std::atexit([] {
      for (const std::string& r : *roots) std::filesystem::remove_all(r);
    });
  roots->push_back(pattern);
  return pattern + "/";
}

// Writes size bytes of noise to path and signs them in the default blocks.
void WriteSigned(SignedTree& t, const std::string& name, uint64_t size, uint64_t& seed) {
  const std::string path = t.root + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  const uint32_t blockSize = qv::DefaultSignedBlockSize(size);
  qv::BlockRootHasher root(blockSize);
  std::vector<uint64_t> buffer(std::min<uint64_t>(size, uint64_t{1} << 20) / 8 + 1);
  for (uint64_t left = size; left > 0;) {
    for (uint64_t& w : buffer) w = (seed = seed * 6364136223846793005ull + 1442695040888963407ull);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size() * 8));
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) std::abort();
    root.Update(buffer.data(), n);
    left -= n;
  }
  ::close(fd);
  std::string listed = name;
  for (char& c : listed)
    if (c == '/') c = '\\';
  // The manifest's MD5 is not what a signed folder is judged by.
  t.manifest += listed + "|" + std::to_string(size) + "|" + std::string(32, '0') + "|32\r\n";
  t.blocks.push_back({size, blockSize, root.Final()});
  t.files.push_back(path);
}

SignedTree& LargeTree() {
  static SignedTree tree = [] {
    SignedTree t;
    t.root = NewRoot();
    uint64_t seed = 1;
    WriteSigned(t, "large.bin", kLargeSize, seed);
    return t;
  }();
  return tree;
}

SignedTree& ManyTree() {
  static SignedTree tree = [] {
    SignedTree t;
    t.root = NewRoot();
    uint64_t seed = 2;
    for (int d = 0; d < kFolders; ++d) {
      std::string folder = "d";  // appended: GCC 12 warns falsely on "d" + text
      folder += std::to_string(d);
      std::filesystem::create_directory(t.root + folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::string name = folder;
        name += "/f";
        name += std::to_string(f);
        name += ".bin";
        WriteSigned(t, name, kSmallSize, seed);
      }
    }
    return t;
  }();
  return tree;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One md5sum process at a time over every file, as a user would run it.
double Md5sumSeconds(const SignedTree& t) {
  const std::string command =
      "find " + t.root + " -name '*.bin' -print0 | xargs -0 md5sum > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return Seconds(start);
}

double CheckSeconds(const SignedTree& t) {
  // Sizes past 2 GiB are listed as a server that speaks extensions lists them.
  qv::FolderCheck check(qv::RealFileSystem(), t.root, {false, 0, true});
  qv::LineReader lines(t.manifest);
  std::vector<qv::TPendingFile> pending;
  const auto start = std::chrono::steady_clock::now();
  check.Compare(lines, nullptr, &t.blocks, pending);
  const double seconds = Seconds(start);
  if (!pending.empty()) std::abort();  // every file is the release's
  return seconds;
}

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void BM_SignedCheck(benchmark::State& state, SignedTree& (*tree)()) {
  const SignedTree& t = tree();
  Md5sumSeconds(t);  // in the page cache before the first repetition
  double ratio = 0;
  for (auto _ : state) {
    const double reference = Md5sumSeconds(t);
    const double seconds = CheckSeconds(t);
    state.SetIterationTime(seconds);
    ratio = seconds / reference;
  }
  state.counters["ratio"] = ratio;
  state.counters["load"] = LoadAverage();
}

using qv::bench::RepeatedRuns;

BENCHMARK_CAPTURE(BM_SignedCheck, LargeFile, LargeTree)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_SignedCheck, ManyFiles, ManyTree)->Apply(RepeatedRuns);

}  // namespace

BENCHMARK_MAIN();
