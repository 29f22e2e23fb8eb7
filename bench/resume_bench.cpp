// Downloads by ranges against quorvane-server over loopback, in a child
// process that counts every byte it takes from its socket in shared memory:
//  - a 1 GiB download killed (SIGKILL) at 10 random moments and rerun each
//    time, then run to the end: what crossed the wire against the file;
//  - a 3 GiB file published with --large-files and updated: the time, the
//    updater's peak memory beside a 1 GiB run's, and the result compared.
// Each case runs once per repetition (--benchmark_repetitions gives several).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/tcp_client.h"
#include "served_folder.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = 1 << 20;

// Bytes the child has taken from its socket, seen by the parent.
std::atomic<uint64_t>* SharedCounter() {
  static auto* counter = [] {
    void* page = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (page) std::atomic<uint64_t>(0);
  }();
  return counter;
}

class CountingClient : public qv::TcpClient {
 protected:
  long SysRecv(qv::SocketHandle fd, void* data, size_t n) override {
    const long got = TcpClient::SysRecv(fd, data, n);
    if (got > 0) SharedCounter()->fetch_add(static_cast<uint64_t>(got));
    return got;
  }
};

// A folder holding one file of size bytes that does not compress.
class Release {
 public:
  Release(const std::string& name, int64_t size, std::vector<std::string> serverOptions = {})
      : name_(name), size_(size) {
    root_ =
        fs::temp_directory_path() / ("qv_resume_bench_" + name + "_" + std::to_string(::getpid()));
    host_ = root_.string() + "_host/";
    fs::create_directories(root_);
    fs::create_directories(host_);
    std::ofstream out(root_ / name, std::ios::binary);
    std::vector<char> chunk = qv::bench::Noise(kMiB, 11);
    for (int64_t done = 0; done < size; done += kMiB) {
      chunk[static_cast<size_t>(done / kMiB % kMiB)] ^= 1;  // no two MiB alike
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(kMiB, size - done)));
    }
    out.close();
    server_ = std::make_unique<qv::bench::ServedFolder>(root_.string(), serverOptions);
  }
  ~Release() {
    server_.reset();
    fs::remove_all(root_);
    fs::remove_all(host_);
  }
  const std::string& Host() const { return host_; }
  std::string Served() const { return (root_ / name_).string(); }
  std::string Updated() const { return host_ + name_; }
  int64_t Size() const { return size_; }
  int Port() const { return server_->Port(); }

 private:
  std::string name_;
  int64_t size_;
  fs::path root_;
  std::string host_;
  std::unique_ptr<qv::bench::ServedFolder> server_;
};

// The updater in a child process: check, then the run; exits 0 when done.
pid_t StartUpdater(const Release& release) {
  SharedCounter()->store(0);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  qv::MainThread::MakeCurrent();
  qv::TQuorvaneUpgrade upgrader("127.0.0.1", release.Port(), release.Host());
  upgrader.Client = std::make_unique<CountingClient>();
  upgrader.DeltaUpdates = true;
  bool ok = upgrader.CheckForUpdates() && upgrader.ServerSpeaksRanges();
  if (ok) qv::bench::TimedRun(upgrader, ok);
  ::_exit(ok ? 0 : 1);
}

struct Finished {
  bool ok = false;
  long peakRssKiB = 0;
};

Finished Wait(pid_t pid) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

void BM_KilledTenTimes_1GiB(benchmark::State& state) {
  Release release("1GiB.bin", 1024 * kMiB);
  std::mt19937_64 random(std::random_device{}());
  double overheadMiB = 0;
  double identical = 1;
  double kills = 0;
  long rssKiB = 0;
  for (auto _ : state) {
    fs::remove(release.Updated());
    fs::remove(release.Updated() + qv::kPartSuffix);
    const auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    for (int k = 0; k < 10; ++k) {
      // A moment anywhere in what is left to download.
      const uint64_t have =
          fs::exists(release.Updated() + qv::kPartSuffix)
              ? static_cast<uint64_t>(fs::file_size(release.Updated() + qv::kPartSuffix))
              : 0;
      const uint64_t at = std::uniform_int_distribution<uint64_t>(
          0, static_cast<uint64_t>(release.Size()) - have)(random);
      const pid_t child = StartUpdater(release);
      while (SharedCounter()->load() < at && ::waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      ::kill(child, SIGKILL);
      Wait(child);
      total += SharedCounter()->load();
      ++kills;
    }
    const Finished last = Wait(StartUpdater(release));
    total += SharedCounter()->load();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    rssKiB = std::max(rssKiB, last.peakRssKiB);
    if (!last.ok || !qv::bench::SameContent(release.Served(), release.Updated())) identical = 0;
    overheadMiB = std::max(overheadMiB, static_cast<double>(total - release.Size()) / kMiB);
  }
  state.counters["overhead_MiB_max"] = overheadMiB;  // goal: at most 20 over 10 kills
  state.counters["identical"] = identical;
  state.counters["kills"] = kills;
  state.counters["peak_rss_MiB"] = static_cast<double>(rssKiB) / 1024.0;
}
BENCHMARK(BM_KilledTenTimes_1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A whole run of one file into an empty folder; the child's peak memory.
void WholeRun(benchmark::State& state, int64_t size, std::vector<std::string> options) {
  Release release(std::to_string(size / kMiB) + "MiB.bin", size, options);
  double identical = 1;
  long rssKiB = 0;
  for (auto _ : state) {
    fs::remove(release.Updated());
    const auto start = std::chrono::steady_clock::now();
    const Finished run = Wait(StartUpdater(release));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    rssKiB = std::max(rssKiB, run.peakRssKiB);
    if (!run.ok || !qv::bench::SameContent(release.Served(), release.Updated())) identical = 0;
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["identical"] = identical;
  state.counters["peak_rss_MiB"] = static_cast<double>(rssKiB) / 1024.0;
}

void BM_WholeRun_1GiB(benchmark::State& state) { WholeRun(state, 1024 * kMiB, {}); }
void BM_LargeFile_3GiB(benchmark::State& state) { WholeRun(state, 3072 * kMiB, {"--large-files"}); }
BENCHMARK(BM_WholeRun_1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LargeFile_3GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
