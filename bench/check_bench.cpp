// The update check over 10,000 files of 100 KiB (1 GiB, in the page cache),
// each figure a ratio against one sequential md5sum over the same files taken
// in the same repetition: the first check (no cache, every core), the second
// (nothing changed, the cache answers) and, for reference, one core without
// cache. Between repetitions one file is rewritten in place with its size and
// modification time kept; "missed" counts the checks that did not list it.
//
// On the 2-core build machine with nothing else running, 5 repetitions:
// first check 0.595x (cv 0.5%), second check 0.038x (cv 48%: 79 ms median,
// so a few ms of noise count), one core 1.00x, missed 0. Two md5sum processes
// over two 512 MiB files at once take 0.57x of the same two in a row there,
// so two cores give at most that much to any digest, ours included.
//
// The marker each cached check makes and removes in the folder, to read the
// file system's own time, costs about 35 us on ext4 (1,000 in a row, median
// of 7). Beside the second check it does not show: three runs of the build
// before it, interleaved with three of this one, at load average 4-6 with
// other builds running: medians of 5 repetitions 155, 197 and 210 ms before,
// 140, 167 and 172 ms after (each with a cv of 6-27%), missed 0 throughout.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/md5.h"
#include "platform/file_identity.h"
#include "repeated_runs.h"
#include "upgrade/check/digest_cache.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileSize = 100 * 1024;

struct Tree {
  std::string root;  // ends with "/"
  std::string manifest;
  std::string probe;  // the file rewritten between repetitions
};

Tree& TheTree() {
  static Tree tree = [] {
    Tree t;
    const char* parent = std::getenv("QV_CHECK_TREE_PARENT");
    std::string pattern = std::string(parent ? parent : "/tmp") + "/qv-check-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    t.root = pattern + "/";
    // Kept apart from the tree, which is gone by the time exit handlers run.
    static std::string* const root = new std::string(t.root);
    std::atexit([] { std::filesystem::remove_all(*root); });
    t.manifest = "0|1.0\r\n";
    std::vector<char> content(kFileSize);
    unsigned x = 12345;
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = "d" + std::to_string(d);
      std::filesystem::create_directory(t.root + folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        for (char& c : content) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
        const std::string name = folder + "/f" + std::to_string(f) + ".bin";
        const int fd = ::open((t.root + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(kFileSize))
          std::abort();
        ::close(fd);
        qv::TMD5Context c;
        qv::MD5Init(c);
        qv::MD5Update(c, content.data(), kFileSize);
        t.manifest += folder + "\\f" + std::to_string(f) + ".bin|" + std::to_string(kFileSize) +
                      "|" + qv::MD5Final(c) + "|32\r\n";
      }
    }
    t.probe = t.root + "d50/f50.bin";
    // Files stamped in the time step of a check's start are never remembered; let it pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return t;
  }();
  return tree;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Md5sumSeconds(const Tree& t) {
  const std::string command =
      "find " + t.root + " -name '*.bin' -print0 | xargs -0 md5sum > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return Seconds(start);
}

struct CheckResult {
  double seconds;
  bool probeListed;
};

CheckResult Check(const Tree& t, unsigned threads, bool cache) {
  qv::TQuorvaneUpgrade u("127.0.0.1", 9000, t.root);
  u.CheckThreads = threads;
  u.DigestCacheEnabled = cache;
  const auto start = std::chrono::steady_clock::now();
  u.ParseManifest(t.manifest);
  const double seconds = Seconds(start);
  bool listed = false;
  for (const auto& p : u.PendingFiles) listed = listed || p.Path == t.probe;
  return {seconds, listed};
}

// Rewrites the probe's bytes in place, same size, modification time put
// back: only its change time and content tell.
void RewriteProbeInPlace(const Tree& t, bool flip) {
  struct stat st {};
  ::stat(t.probe.c_str(), &st);
  const int fd = ::open(t.probe.c_str(), O_RDWR);
  char c = 0;
  if (fd < 0 || ::pread(fd, &c, 1, 0) != 1) std::abort();
  c = static_cast<char>(c ^ (flip ? 1 : 0));
  if (::pwrite(fd, &c, 1, 0) != 1) std::abort();
  ::close(fd);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, t.probe.c_str(), times, 0);
}

enum class Case { FirstCheck, SecondCheck, OneCoreNoCache };

void BM_Check(benchmark::State& state, Case which) {
  Tree& t = TheTree();
  const std::string cacheFile = t.root + qv::kDigestCacheFileName;
  int missed = 0;
  double ratio = 0;
  for (auto _ : state) {
    if (which == Case::SecondCheck) {
      // A changed probe must be listed by a check that has the cache...
      RewriteProbeInPlace(t, true);
      if (!Check(t, 0, true).probeListed) ++missed;
      RewriteProbeInPlace(t, true);
      Check(t, 0, true);  // ...and once restored, is remembered again.
    } else {
      std::filesystem::remove(cacheFile);
    }
    const double reference = Md5sumSeconds(t);
    const CheckResult r =
        Check(t, which == Case::OneCoreNoCache ? 1 : 0, which != Case::OneCoreNoCache);
    state.SetIterationTime(r.seconds);
    ratio = r.seconds / reference;
  }
  state.counters["ratio"] = ratio;
  state.counters["missed"] = missed;
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

using qv::bench::RepeatedRuns;

BENCHMARK_CAPTURE(BM_Check, FirstCheck, Case::FirstCheck)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Check, SecondCheck, Case::SecondCheck)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Check, OneCoreNoCache, Case::OneCoreNoCache)
    ->Apply(RepeatedRuns)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
