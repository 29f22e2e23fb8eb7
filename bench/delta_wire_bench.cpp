// Block deltas end to end: the updater in a child process against
// quorvane-server over loopback, counting every byte it takes from its socket
// in shared memory, on a 1 GiB file of noise whose old copy sits in the host
// folder:
//  - Overwrite: the old copy has 1 MiB of other bytes at 512 MiB + 12345;
//  - Insert: the new file is the old copy with 100 bytes put before it;
//  - AllNew: the old copy is other noise of the same size;
//  - SignedOverwrite: Overwrite in a signed folder (format 2), each block
//    checked by the hashes its index brings; its "ratio" is over writing and
//    syncing the new file with dd (conv=fdatasync), not over md5sum.
// Per repetition: "wire_MiB" is what the socket gave after the check (index
// and ranges); "ratio" the time from the end of the check to the end of the
// run over md5sum of the new file, both in the same repetition; AllNew also
// gives "vs_plain", over the same updater's run with no old copy (taken first
// and last in turn). Files go under $QV_DELTA_BENCH_DIR (default /tmp) and
// are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "platform/tcp_client.h"
#include "repeated_runs.h"
#include "served_folder.h"
#include "upgrade/run/quorvane_upgrade.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kFileSize = uint64_t{1} << 30;
constexpr uint64_t kOverwriteAt = kFileSize / 2 + 12345;  // not on a block boundary
constexpr uint64_t kInserted = 100;
const char* const kName = "new.bin";

// What the child tells the parent; steady_clock is the same clock in both.
struct Shared {
  std::atomic<uint64_t> socketBytes{0};
  std::atomic<uint64_t> bytesAfterCheck{0};
  std::atomic<int64_t> checkedAtNs{0};
  std::atomic<int64_t> doneAtNs{0};
  std::atomic<int> blocks{0};  // the server offered block indexes
};

Shared& TheShared() {
  static Shared* shared = [] {
    void* page =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    return new (page) Shared;
  }();
  return *shared;
}

class CountingClient : public qv::TcpClient {
 protected:
  long SysRecv(qv::SocketHandle fd, void* data, size_t n) override {
    const long got = TcpClient::SysRecv(fd, data, n);
    if (got > 0) TheShared().socketBytes.fetch_add(static_cast<uint64_t>(got));
    return got;
  }
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Noise from the kernel, in 1 MiB pieces.
void AppendNoise(std::ofstream& out, uint64_t size) {
  std::vector<char> chunk(kMiB);
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kMiB, size - done));
    for (size_t got = 0; got < n;) {
      const ssize_t r = ::getrandom(chunk.data() + got, n - got, 0);
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// from's bytes [at, at + length) appended to out.
void AppendCopy(std::ofstream& out, const std::string& from, uint64_t at, uint64_t length) {
  std::ifstream in(from, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::vector<char> chunk(kMiB);
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kMiB, length));
    if (!in.read(chunk.data(), static_cast<std::streamsize>(n))) std::abort();
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    length -= n;
  }
}

// The served release, the old copies beside it and the host folder.
struct Setup {
  std::string dir;  // ends with "/"
  std::string release, host, signedHost, served, overwrite, insert, allNew;
  std::unique_ptr<qv::bench::ServedFolder> server;
  std::unique_ptr<qv::bench::ServedFolder> signedServer;

  Setup() {
    const char* parent = std::getenv("QV_DELTA_BENCH_DIR");
    std::string pattern = std::string(parent ? parent : "/tmp") + "/qv-delta-wire.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern + "/";
    release = dir + "release/";
    host = dir + "host/";
    signedHost = dir + "signed-host/";
    fs::create_directories(release);
    fs::create_directories(host);
    fs::create_directories(signedHost);
    fs::create_directories(dir + "key");
    served = release + kName;
    overwrite = dir + "overwrite.bin";
    insert = dir + "insert.bin";
    allNew = dir + "allnew.bin";
    {
      std::ofstream out(served, std::ios::binary);
      AppendNoise(out, kFileSize);
    }
    {
      std::ofstream out(overwrite, std::ios::binary);
      AppendCopy(out, served, 0, kOverwriteAt);
      AppendNoise(out, kMiB);
      AppendCopy(out, served, kOverwriteAt + kMiB, kFileSize - kOverwriteAt - kMiB);
    }
    {
      std::ofstream out(insert, std::ios::binary);
      AppendCopy(out, served, kInserted, kFileSize - kInserted);
    }
    {
      std::ofstream out(allNew, std::ios::binary);
      AppendNoise(out, kFileSize);
    }
    server = std::make_unique<qv::bench::ServedFolder>(release);
    signedServer = std::make_unique<qv::bench::ServedFolder>(
        release, qv::bench::SignRelease(release, dir + "key", signedHost));
  }
  ~Setup() {
    server.reset();
    signedServer.reset();
    fs::remove_all(dir);
  }
};

Setup& TheSetup() {
  static Setup* setup = [] {
    auto* s = new Setup;
    std::atexit([] { delete setup; });
    return s;
  }();
  return *setup;
}

struct Run {
  bool ok = false;
  double seconds = 0;  // from the end of the check to the end of the run
  uint64_t wireBytes = 0;
  bool blocks = false;
};

// The host folder holding oldCopy (none: nothing), the updater's check and
// run in a child, and the result compared with the served file. A signed
// folder keeps its key and accepted sequence.
Run UpdateFrom(const std::string* oldCopy, bool isSigned = false) {
  Setup& s = TheSetup();
  const std::string& host = isSigned ? s.signedHost : s.host;
  for (const auto& entry : fs::directory_iterator(host))
    if (entry.path().filename().string().rfind("UpgradeKey.", 0) != 0) fs::remove_all(entry.path());
  // A link costs nothing, and the updater never writes into the old copy: it
  // renames the built file over it.
  if (oldCopy != nullptr) fs::create_hard_link(*oldCopy, host + kName);
  Shared& shared = TheShared();
  shared.socketBytes = 0;
  shared.bytesAfterCheck = 0;
  shared.checkedAtNs = 0;
  shared.doneAtNs = 0;
  shared.blocks = 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    qv::MainThread::MakeCurrent();
    qv::TQuorvaneUpgrade upgrader("127.0.0.1", (isSigned ? s.signedServer : s.server)->Port(),
                                  host);
    upgrader.Client = std::make_unique<CountingClient>();
    upgrader.DeltaUpdates = true;
    bool ok = upgrader.CheckForUpdates() && upgrader.ServerSpeaksRanges();
    shared.blocks =
        (isSigned ? upgrader.ServerSpeaksBlockHashes() : upgrader.ServerSpeaksBlocks()) ? 1 : 0;
    shared.bytesAfterCheck = shared.socketBytes.load();
    shared.checkedAtNs = NowNs();
    if (ok) qv::bench::TimedRun(upgrader, ok);
    shared.doneAtNs = NowNs();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.seconds = static_cast<double>(shared.doneAtNs - shared.checkedAtNs) * 1e-9;
  run.wireBytes = shared.socketBytes - shared.bytesAfterCheck;
  run.blocks = shared.blocks != 0;
  return run;
}

// md5sum of path, run as a child as the updater is.
double Md5sumSeconds(const std::string& path) {
  const double seconds = qv::bench::RunProgram({"/usr/bin/md5sum", path});
  if (seconds < 0) std::abort();
  return seconds;
}

// Writing path anew and syncing it, as dd does with conv=fdatasync.
double DdSeconds(const std::string& path, const std::string& to) {
  const double seconds =
      qv::bench::RunProgram({"/bin/dd", "if=" + path, "of=" + to, "bs=1M", "conv=fdatasync"}, 2);
  fs::remove(to);
  if (seconds < 0) std::abort();
  return seconds;
}

enum class Case { Overwrite, Insert, AllNew, SignedOverwrite };

void BM_DeltaWire(benchmark::State& state, Case which) {
  Setup& s = TheSetup();
  const bool isSigned = which == Case::SignedOverwrite;
  const std::string& old = which == Case::Overwrite || isSigned ? s.overwrite
                           : which == Case::Insert              ? s.insert
                                                                : s.allNew;
  static bool plainFirst = true;
  for (auto _ : state) {
    const double reference =
        isSigned ? DdSeconds(s.served, s.dir + "dd.bin") : Md5sumSeconds(s.served);
    Run plain;
    if (which == Case::AllNew && plainFirst) plain = UpdateFrom(nullptr);
    const Run run = UpdateFrom(&old, isSigned);
    const bool identical =
        run.ok && qv::bench::SameContent(s.served, (isSigned ? s.signedHost : s.host) + kName);
    if (which == Case::AllNew && !plainFirst) plain = UpdateFrom(nullptr);
    if (which == Case::AllNew) plainFirst = !plainFirst;
    state.SetIterationTime(run.seconds);
    state.counters["wire_MiB"] = static_cast<double>(run.wireBytes) / kMiB;
    state.counters["ratio"] = run.seconds / reference;
    state.counters[isSigned ? "dd_s" : "md5sum_s"] = reference;
    if (which == Case::AllNew) {
      state.counters["vs_plain"] = run.seconds / plain.seconds;
      state.counters["wire_x_file"] = static_cast<double>(run.wireBytes) / kFileSize;
      if (!plain.ok) state.SkipWithError("the plain run failed");
    }
    state.counters["blocks"] = run.blocks ? 1 : 0;
    state.counters["identical"] = identical ? 1 : 0;
  }
}

BENCHMARK_CAPTURE(BM_DeltaWire, Overwrite1MiB_1GiB, Case::Overwrite)
    ->Apply(qv::bench::RepeatedRuns);
BENCHMARK_CAPTURE(BM_DeltaWire, Insert100B_1GiB, Case::Insert)->Apply(qv::bench::RepeatedRuns);
BENCHMARK_CAPTURE(BM_DeltaWire, AllNew_1GiB, Case::AllNew)->Apply(qv::bench::RepeatedRuns);
BENCHMARK_CAPTURE(BM_DeltaWire, SignedOverwrite1MiB_1GiB, Case::SignedOverwrite)
    ->Apply(qv::bench::RepeatedRuns);

}  // namespace

BENCHMARK_MAIN();
