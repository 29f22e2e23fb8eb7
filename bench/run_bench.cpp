// A full update run receiving one large file from the reference server over
// loopback, beside a plain receiver that reads the same reply in 16384-byte
// pieces into a file. The run's notifications are carried out by this
// (main) thread, which does no drawing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "served_folder.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "1GiB.bin";
constexpr int64_t kFileSize = 1024ll << 20;

long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

fs::path HostFolder(const std::string& kind);

// A release folder with one 1 GiB file, served by quorvane-server, and by a
// second one as a signed release (format 2, hashed block indexes).
class Release {
 public:
  Release() {
    root_ = fs::temp_directory_path() / ("qv_run_bench_" + std::to_string(::getpid()));
    work_ = fs::temp_directory_path() / ("qv_run_bench_key_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    fs::create_directories(work_);
    const std::vector<char> chunk = qv::bench::Noise(1 << 20, 7);
    std::ofstream out(root_ / kFileName, std::ios::binary);
    for (int i = 0; i < 1024; ++i)
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.close();
    server_ = std::make_unique<qv::bench::ServedFolder>(root_.string());
    // Started before any run is timed: publishing hashes the whole GiB.
    signedServer_ = std::make_unique<qv::bench::ServedFolder>(
        root_.string(),
        qv::bench::SignRelease(root_.string(), work_.string(), HostFolder("signed").string()));
  }
  ~Release() {
    server_.reset();
    signedServer_.reset();
    fs::remove_all(root_);
    fs::remove_all(work_);
  }
  int Port() const { return server_->Port(); }
  int SignedPort() const { return signedServer_->Port(); }

 private:
  fs::path root_;
  fs::path work_;
  std::unique_ptr<qv::bench::ServedFolder> server_;
  std::unique_ptr<qv::bench::ServedFolder> signedServer_;
};

Release& TheRelease() {
  static Release release;
  return release;
}

// A host folder of this process, removed at exit; "" is the unsigned one.
fs::path HostFolder(const std::string& kind) {
  static std::vector<fs::path> made;
  const fs::path p =
      fs::temp_directory_path() / ("qv_run_bench_host" + kind + "_" + std::to_string(::getpid()));
  if (fs::exists(p)) return p;
  fs::create_directories(p);
  if (made.empty())
    std::atexit([] {
      for (const fs::path& folder : made) fs::remove_all(folder);
    });
  made.push_back(p);
  return p;
}

fs::path HostFolder() { return HostFolder(""); }

// The run after a check; the notifications run here, on the main thread.
// Signed: the folder holds the vendor's key, the release is format 2 and each
// block is checked by the hashes its index brings.
void Run(benchmark::State& state, bool isSigned) {
  Release& release = TheRelease();
  qv::MainThread::MakeCurrent();
  const int port = isSigned ? release.SignedPort() : release.Port();
  const std::string host = HostFolder(isSigned ? "signed" : "").string() + "/";
  long long notifications = 0;
  for (auto _ : state) {
    fs::remove(host + kFileName);
    qv::TQuorvaneUpgrade upgrader("127.0.0.1", port, host);
    if (!upgrader.CheckForUpdates() || (isSigned && !upgrader.ServerSpeaksBlockHashes())) {
      state.SkipWithError(("check failed: " + upgrader.ErrorText).c_str());
      break;
    }
    upgrader.OnProgressChanged = [&](qv::TQuorvaneUpgrade&) { ++notifications; };
    bool ok = false;
    state.SetIterationTime(qv::bench::TimedRun(upgrader, ok));
    if (!ok) state.SkipWithError("run failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssKiB()) / 1024.0;
  state.counters["notifications"] =
      static_cast<double>(notifications) / static_cast<double>(state.iterations());
}

void BM_FullRun_1GiB(benchmark::State& state) { Run(state, false); }
void BM_SignedRun_1GiB(benchmark::State& state) { Run(state, true); }

// The same reply read by a bare loop: connect, ask, receive into a file in
// 16384-byte pieces; with notify, each piece is also handed to the main
// thread and waited for, as the run does, but without any digest; with sync,
// the file is made durable at the end, as the run does before its rename.
void Receive(benchmark::State& state, bool notify, bool sync = false) {
  Release& release = TheRelease();
  qv::MainThread::MakeCurrent();
  const std::string path = HostFolder().string() + "/plain.bin";
  const std::string name = kFileName;
  std::vector<char> buf(16384);
  long long handed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool received = false;
    qv::MainThread::RunAside([&] {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(static_cast<uint16_t>(release.Port()));
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      const uint32_t len = htonl(static_cast<uint32_t>(name.size() + 1));
      std::string request(reinterpret_cast<const char*>(&len), 4);
      request += '\x01';
      request += name;
      ::send(s, request.data(), request.size(), 0);
      char head[5];
      size_t have = 0;
      while (have < 5) {
        const ssize_t n = ::recv(s, head + have, 5 - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      if (have < 5 || head[0] != 1) {  // closed, or not a file reply
        ::close(s);
        return;
      }
      uint32_t size;
      std::memcpy(&size, head + 1, 4);
      size = ntohl(size);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      uint64_t got = 0;
      while (got < size) {
        const ssize_t n =
            ::recv(s, buf.data(), std::min<uint64_t>(buf.size(), size - got), MSG_WAITALL);
        if (n <= 0) break;
        if (::write(fd, buf.data(), static_cast<size_t>(n)) != n) break;
        got += static_cast<uint64_t>(n);
        if (notify) qv::MainThread::Synchronize([&] { ++handed; });
      }
      if (sync && ::fdatasync(fd) != 0) got = 0;
      ::close(fd);
      ::close(s);
      received = got == size;
    });
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!received) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  fs::remove(path);
  state.SetBytesProcessed(state.iterations() * kFileSize);
  if (notify)
    state.counters["notifications"] =
        static_cast<double>(handed) / static_cast<double>(state.iterations());
}

void BM_PlainReceiver_1GiB(benchmark::State& state) { Receive(state, false); }
void BM_NotifiedReceiver_1GiB(benchmark::State& state) { Receive(state, true); }
void BM_SyncedReceiver_1GiB(benchmark::State& state) { Receive(state, false, true); }

BENCHMARK(BM_PlainReceiver_1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotifiedReceiver_1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRun_1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// Next to each other, so that both meet the same writeback and load.
BENCHMARK(BM_SyncedReceiver_1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignedRun_1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
