// A signed release served as a static tree by nginx over loopback: a
// verified 1 GiB download beside curl of the same object, the bytes a
// 1 MiB change in 1 GiB costs through a caching nginx, and a thousand
// updaters (200 at once) through that cache. Each case is repeated; the
// figures are ratios within one repetition, with the median and spread.
//
// static_web_bench [--reps N] [--dir DIR] [--crowd N] [--at-once N]
//                  [--only download|delta|crowd] [--verbose 1]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "served_folder.h"
#include "support/static_web.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

struct Options {
  int reps = 5;
  std::string dir = "/tmp";
  int crowd = 1000;
  int atOnce = 200;
  std::string only;  // one case: download, delta or crowd
  bool verbose = false;
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// v is a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives v[2] = 3. An empty v gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// v must hold at least one value, since lo and hi are dereferenced unchecked.
void Report(const char* what, const std::vector<double>& v, const char* unit) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("%-58s %8.3f [%.3f, %.3f] %s\n", what, Median(v), *lo, *hi, unit);
  // Flushed so that a run piped to a file shows each figure as it is printed.
  std::fflush(stdout);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// n bytes from xorshift64*, the same for the same seed. Not Noise(): its
// bytes repeat every 16 MiB, and a copy made of one repeating stretch lets
// the block scan match a window anywhere, which no real file does.
std::vector<char> Random(size_t n, uint64_t seed) {
  std::vector<char> bytes(n);
  // A zero state would stay zero through all three shifts; the + 1 lets seed 0 start from 1.
  uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const uint64_t word = x * 0x2545f4914f6cdd1dULL;
    // The last word is cut to what is left: for n = 10 the second pass copies 2 bytes.
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, n - i));
  }
  return bytes;
}

// Writes n bytes of Random to path through a fixed buffer; seed picks them.
void WriteNoise(const std::string& path, uint64_t n, unsigned seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr uint64_t kChunk = 4 * kMiB;
  for (uint64_t done = 0; done < n; done += kChunk) {
    // The seed fills the upper 32 bits and the chunk number the lower ones, so each chunk of a
    // file has its own stream. 1 GiB is 256 chunks, and the last chunk may be shorter.
    const std::vector<char> bytes =
        Random(std::min(kChunk, n - done), uint64_t{seed} << 32 | (done / kChunk));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

void Overwrite(const std::string& path, uint64_t at, uint64_t n, unsigned seed) {
  // Opened with in and out together, the file must already exist and is not truncated, so the
  // bytes around the written range survive.
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::vector<char> bytes = Random(n, seed);
  io.seekp(static_cast<std::streamoff>(at));
  io.write(bytes.data(), static_cast<std::streamsize>(n));
}

// Waits for the child and gives its exit code, or -1 when it was not started, could not be waited
// for or was ended by a signal. Callers that compare with 0 thus catch all of these. pid is tested
// first because waitpid(-1) would reap whichever child ends next.
int ExitOf(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A vendor's key, and publishing with it into a static tree.
class Vendor {
 public:
  // work must exist already. The key tool is told only the path of key_; pub_ is where Trust
  // expects the public half.
  explicit Vendor(const std::string& work)
      : key_(work + "/vendor.key"), pub_(work + "/UpgradeKey.pub") {
    if (ExitOf(Spawn({QV_KEYGEN_EXE, key_, "--product", "Bench"})) != 0) Die("keygen");
  }
  void Publish(const std::string& root, const std::string& tree, int sequence) const {
    if (ExitOf(Spawn({QV_MANIFEST_EXE, root, "--sign-key", key_, "--sequence",
                      std::to_string(sequence), "--static-out", tree})) != 0)
      Die("publish");
  }
  // Makes folder a signed folder of this vendor, with nothing accepted yet.
  void Trust(const std::string& folder) const {
    fs::create_directories(folder);
    fs::copy_file(pub_, folder + "/UpgradeKey.pub", fs::copy_options::overwrite_existing);
    // Removing a file that is absent is no error, so this works on a fresh folder too.
    fs::remove(folder + "/UpgradeKey.seq");
  }
  // std::exit skips the destructors of local objects and the cleanup at the end of Main, so the
  // work folder stays behind until the next run clears it.
  [[noreturn]] static void Die(const char* what) {
    std::fprintf(stderr, "static_web_bench: %s failed\n", what);
    std::exit(1);
  }

 private:
  std::string key_;
  std::string pub_;
};

// Looks at the top level only and returns a bare name, or "" when there is no regular file.
// Iteration order is unspecified, so the answer is certain only while folder holds a single one.
std::string OnlyFileIn(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) return entry.path().filename();
  return {};
}

// Checks, then runs only if something is pending; a check that finds nothing to do also returns
// true. TimedRun reports success through ok, and its time is dropped because callers that need one
// take their own, with the check included.
bool Update(const std::string& folder, const std::string& url, uint64_t* received = nullptr) {
  TQuorvaneUpgrade u("", 0, folder + "/");
  u.UpdateUrl = url;
  u.ReadTimeout = 60;
  bool ok = u.CheckForUpdates();
  if (ok && u.PendingCount > 0) TimedRun(u, ok);
  if (!ok) std::fprintf(stderr, "update failed: %s\n", u.ErrorText.c_str());
  // Filled in after a failure as well.
  if (received) *received = u.BytesReceived;
  return ok;
}

// Adds up the bytes field, not the bodyBytes that Delta prints when verbose. Entries before from
// are skipped, and a from past the end gives 0.
uint64_t SumBytes(const std::vector<test::WebLogEntry>& log, size_t from) {
  uint64_t sum = 0;
  for (size_t i = from; i < log.size(); ++i) sum += log[i].bytes;
  return sum;
}

// A verified 1 GiB download against curl of the same blob from the same
// nginx, each to the disk (fdatasync'd).
void Download(const Options& o, const std::string& work, const Vendor& vendor,
              const std::string& tree, const test::StaticWeb& web) {
  const std::string blob = web.OriginUrl() + "blobs/" + OnlyFileIn(tree + "/blobs");
  std::vector<double> ratios, ours, curls;
  for (int rep = 0; rep < o.reps; ++rep) {
    const std::string out = work + "/curl.out";
    auto start = Clock::now();
    if (ExitOf(Spawn({"/usr/bin/curl", "-sf", "-o", out, blob})) != 0) Vendor::Die("curl");
    // curl has exited by now, but its data may still sit in the page cache. fdatasync through a
    // new descriptor writes it out, and the clock is read only after that.
    const int fd = ::open(out.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::close(fd);
    const double curl = Seconds(start);
    fs::remove(out);

    const std::string host = work + "/host";
    // An empty host each time, so that no file from the last repetition can spare the updater any
    // of the download.
    fs::remove_all(host);
    vendor.Trust(host);
    start = Clock::now();
    if (!Update(host, web.OriginUrl())) Vendor::Die("download");
    const double ourTime = Seconds(start);
    fs::remove_all(host);
    ours.push_back(ourTime);
    curls.push_back(curl);
    // Above 1 means the updater was faster: curl at 4 s against 5 s of ours gives 0.8.
    ratios.push_back(curl / ourTime);
  }
  Report("1 GiB verified over HTTP: speed / curl+fdatasync", ratios, "x");
  Report("  ours", ours, "s");
  Report("  curl + fdatasync", curls, "s");
}

// 1 MiB changed in the middle of 1 GiB, through a cold caching nginx.
void Delta(const Options& o, const std::string& work, const Vendor& vendor, const std::string& root,
           const std::string& tree) {
  const std::string old = work + "/old.pak";
  // The old version has to be saved before Overwrite changes big.pak in place; every repetition
  // starts from this copy.
  fs::copy_file(root + "/big.pak", old, fs::copy_options::overwrite_existing);
  const std::string hostSeq = work + "/seq1";
  // The odd offset keeps the change off any block boundary, so it begins and ends inside a block
  // whatever the block size.
  Overwrite(root + "/big.pak", 512 * kMiB + 12345, kMiB, 99);
  vendor.Publish(root, tree, 2);
  std::vector<double> sent, origin, requests, received;
  for (int rep = 0; rep < o.reps; ++rep) {
    const std::string host = work + "/host";
    fs::remove_all(host);
    vendor.Trust(host);
    fs::copy_file(old, host + "/big.pak");
    // Built anew in each repetition, so that no repetition is served from a cache the one before
    // has filled.
    test::StaticWeb web(tree);
    if (!web.Started()) Vendor::Die("nginx");
    uint64_t got = 0;
    if (!Update(host, web.CacheUrl(), &got)) Vendor::Die("delta");
    const auto cache = web.CacheLog();
    if (o.verbose)
      for (const auto& entry : cache)
        std::printf("  %s %d %s %llu\n", entry.uri.c_str(), entry.status, entry.range.c_str(),
                    static_cast<unsigned long long>(entry.bodyBytes));
    // Counted from the web server's log, whereas received below is the updater's own count.
    sent.push_back(static_cast<double>(SumBytes(cache, 0)) / kMiB);
    origin.push_back(static_cast<double>(SumBytes(web.OriginLog(), 0)) / kMiB);
    requests.push_back(static_cast<double>(cache.size()));
    received.push_back(static_cast<double>(got) / kMiB);
    fs::remove_all(host);
  }
  fs::remove(old);
  Report("1 MiB in 1 GiB through the cache: bytes the cache sent", sent, "MiB");
  Report("  bytes the origin sent to the cold cache", origin, "MiB");
  Report("  requests (pointer, release, index, ranges)", requests, "");
  Report("  body bytes the updater took in", received, "MiB");
}

// crowd updaters, atOnce at a time, each a quorvane-update process in a
// fresh folder, through one caching nginx in front of the origin.
void Crowd(const Options& o, const std::string& work, const Vendor& vendor) {
  const std::string root = work + "/crowd-release";
  const std::string tree = work + "/crowd-tree";
  fs::create_directories(root);
  // Each part has its own seed, so the ten files differ and cannot pass for one object.
  for (int i = 0; i < 10; ++i)
    WriteNoise(root + "/part" + std::to_string(i) + ".dat", kMiB, 200 + i);
  vendor.Publish(root, tree, 1);
  uint64_t treeBytes = 0;
  size_t objects = 0;
  // The pointer file current is left out here and its requests are left out of perObject below, so
  // that the objects in the tree and those fetched can be compared.
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (entry.is_regular_file() && entry.path().filename() != "current") {
      treeBytes += entry.file_size();
      ++objects;
    }
  test::StaticWeb web(tree);
  if (!web.Started()) Vendor::Die("nginx");
  // The folder of each live updater by process id, so that reap knows what to delete.
  std::map<pid_t, std::string> running;
  int failures = 0;
  int started = 0;
  const auto start = Clock::now();
  // Waits for whichever child ends next. Only exit code 10 counts as success; 0 is a failure here,
  // like a death by signal.
  auto reap = [&] {
    int status = 0;
    const pid_t pid = ::wait(&status);
    if (pid <= 0) return;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 10) ++failures;
    // Deleting each folder as its process ends bounds the disk use: 200 at once with 10 MiB each
    // is about 2,000 MiB, where 1,000 kept folders would take 10,000.
    fs::remove_all(running[pid]);
    running.erase(pid);
  };
  while (started < o.crowd) {
    while (static_cast<int>(running.size()) >= o.atOnce) reap();
    // started goes up before the spawn, so a failed spawn uses up its turn and the loop still
    // ends.
    const std::string folder = work + "/crowd/" + std::to_string(started++);
    vendor.Trust(folder);
    const pid_t pid = Spawn({QV_CONSOLE_EXE, "run", "--folder", folder, "--quiet", "--no-autorun",
                             "-UpdateUrl=" + web.CacheUrl(), "-ReadTimeout=120"});
    if (pid < 0) {
      ++failures;
      continue;
    }
    // A child that has already ended stays waitable until reap runs, so its entry is here in time.
    running[pid] = folder;
  }
  while (!running.empty()) reap();
  // Taken once the last updater is reaped; it includes setting up and deleting the folders.
  const double seconds = Seconds(start);
  const auto originLog = web.OriginLog();
  std::map<std::string, int> perObject;
  for (const auto& entry : originLog)
    if (entry.uri.find("/current") == std::string::npos) ++perObject[entry.uri];
  int most = 0;
  for (const auto& [uri, count] : perObject) most = std::max(most, count);
  std::printf("%d updaters, %d at once, %.1f s: %d failures\n", o.crowd, o.atOnce, seconds,
              failures);
  std::printf(
      "  origin: %.2f MiB sent for a tree of %.2f MiB (%zu objects; %zu fetched, "
      "at most %d requests for one object, %zu in all)\n",
      static_cast<double>(SumBytes(originLog, 0)) / kMiB, static_cast<double>(treeBytes) / kMiB,
      objects, perObject.size(), most, originLog.size());
  fs::remove_all(work + "/crowd");
  fs::remove_all(root);
  fs::remove_all(tree);
}

int Main(int argc, char** argv) {
  Options o;
  // Flags come in pairs. A last flag without a value and any unknown flag are passed over
  // silently, and atoi turns a value that is no number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--reps") o.reps = std::atoi(argv[i + 1]);
    if (flag == "--dir") o.dir = argv[i + 1];
    if (flag == "--crowd") o.crowd = std::atoi(argv[i + 1]);
    if (flag == "--at-once") o.atOnce = std::atoi(argv[i + 1]);
    if (flag == "--only") o.only = argv[i + 1];
    if (flag == "--verbose") o.verbose = std::string(argv[i + 1]) == "1";
  }
  if (!test::StaticWeb::Available()) Vendor::Die("finding nginx");
  const std::string work = o.dir + "/qv-static-web-bench";
  // Clears what an earlier run left behind. Two runs at the same time need different --dir values,
  // or the second deletes the first one's files.
  fs::remove_all(work);
  fs::create_directories(work);
  std::printf("load before: %s\n", LoadAverage().c_str());
  const Vendor vendor(work);
  const std::string root = work + "/release";
  const std::string tree = work + "/tree";
  fs::create_directories(root);
  WriteNoise(root + "/big.pak", kGiB, 7);
  vendor.Publish(root, tree, 1);
  // Download has to come before Delta, which changes big.pak and publishes a second release into
  // the same tree. The inner block destroys this server before Delta starts its own.
  if (o.only.empty() || o.only == "download") {
    test::StaticWeb web(tree);
    if (!web.Started()) Vendor::Die("nginx");
    Download(o, work, vendor, tree, web);
  }
  if (o.only.empty() || o.only == "delta") Delta(o, work, vendor, root, tree);
  // Gives back the space of the 1 GiB release before the crowd fills the disk with its own
  // folders.
  fs::remove_all(root);
  fs::remove_all(tree);
  if (o.only.empty() || o.only == "crowd") Crowd(o, work, vendor);
  std::printf("load after:  %s\n", LoadAverage().c_str());
  fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace qv::bench

int main(int argc, char** argv) { return qv::bench::Main(argc, argv); }
