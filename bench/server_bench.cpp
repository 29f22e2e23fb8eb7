// quorvane-server against nginx over HTTP: the same clients (200 by
// default), each checking and then downloading the same 1 MiB file per
// round, over connections held open as the updater holds its one. With
// --idle=N, N more connections to quorvane-server each check once and then
// idle for the whole run, as updaters whose user reads the list. Started by
// scripts/bench-server, which runs the servers on loopback.
//
//   server_bench --qv-port=P --qv-pids=PID --http-port=P --http-pids=PID,...
//                [--clients=200] [--rounds=30] [--file=big.bin] [--idle=0]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "idle_connections.h"
#include "server_bench_load.h"

namespace {

using qv::bench::LoadClients;
using qv::bench::LoadTarget;
using qv::bench::Protocol;

struct Side {
  std::string label;
  LoadTarget target;
  std::vector<int> pids;  // whose peak memory counts
};

struct Figures {
  double requestsPerSecond = 0;
  double mibPerSecond = 0;
  double peakMiB = 0;
  double checkP50Ms = 0;
  double checkP99Ms = 0;
};

struct Settings {
  int clients = 200;
  int rounds = 30;
  int idle = 0;
  std::string file = "big.bin";
  std::map<std::string, std::string> flags;
};

// main fills g before it registers anything; CheckAndDownload writes results, and PrintSummary
// reads them once the benchmarks are done.
Settings g;
std::map<std::string, Figures> results;

// Peak resident memory of the processes, summed (nginx: master and workers).
double PeakMiB(const std::vector<int>& pids) {
  // VmHWM is given in KiB and marks the highest point of the process's whole life, not only of
  // this benchmark. A process that has ended has no status file and adds nothing.
  double kib = 0;
  for (int pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) kib += std::stod(line.substr(6));
  }
  return kib / 1024;
}

// The q-quantile of the samples, in milliseconds.
double QuantileMs(std::vector<uint32_t> micros, double q) {
  if (micros.empty()) return 0;
  // Without the min, q = 1 would index past the end. 200 clients over 30 rounds give 6000 samples,
  // so q = 0.5 takes index 3000 of the sorted order.
  const size_t at = std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()));
  // Only the element at this index has to reach its sorted place, so no full sort is needed.
  // micros is a copy, which leaves the caller's samples in their order.
  std::nth_element(micros.begin(), micros.begin() + static_cast<ptrdiff_t>(at), micros.end());
  return micros[at] / 1000.0;
}

void CheckAndDownload(benchmark::State& state, const Side& side) {
  // Connecting happens here, before the clock and the loop start, so it is in none of the rates.
  LoadClients clients(side.target, g.clients);
  uint64_t bytes = 0, requests = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const qv::bench::RoundResult r = clients.Round(std::chrono::seconds(60));
    if (!r.error.empty()) {
      // After SkipWithError a range-for over state has to be left by hand.
      state.SkipWithError(r.error.c_str());
      break;
    }
    bytes += r.bytes;
    requests += r.requests;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The values go in by position, in the order of the fields of Figures. Checks and downloads both
  // count as requests: 200 clients over 30 rounds make 12,000. Memory is read while the clients'
  // connections are still open.
  Figures f{requests / seconds, bytes / seconds / (1 << 20), PeakMiB(side.pids),
            QuantileMs(clients.CheckMicros(), 0.5), QuantileMs(clients.CheckMicros(), 0.99)};
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["requests/s"] = f.requestsPerSecond;
  state.counters["peak_MiB"] = f.peakMiB;
  state.counters["check_p99_ms"] = f.checkP99Ms;
  state.counters["clients"] = g.clients;
  results[side.label] = f;
}

// "12,,34" gives 12 and 34; an empty list gives no pids and so a peak of 0.
std::vector<int> Pids(const std::string& list) {
  std::vector<int> pids;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) pids.push_back(std::stoi(item));
  return pids;
}

// A fixed iteration count keeps the library from choosing one itself, so both servers get the same
// number of rounds. Real time is used because CPU time would leave out what this thread spends
// waiting for replies.
void Register(const Side& side) {
  benchmark::RegisterBenchmark(("CheckAndDownload/" + side.label).c_str(), CheckAndDownload, side)
      ->Iterations(g.rounds)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void PrintSummary() {
  std::printf("\n%-18s %12s %12s %12s %12s %12s\n", "server", "requests/s", "MiB/s", "peak MiB",
              "check p50 ms", "check p99 ms");
  for (const auto& [label, f] : results)
    std::printf("%-18s %12.0f %12.1f %12.1f %12.2f %12.2f\n", label.c_str(), f.requestsPerSecond,
                f.mibPerSecond, f.peakMiB, f.checkP50Ms, f.checkP99Ms);
  // One line per side for scripts/bench-server to gather.
  for (const auto& [label, f] : results)
    std::printf(
        "RESULT %s idle=%d mib_s=%.2f requests_s=%.1f peak_mib=%.2f p50_ms=%.3f p99_ms=%.3f\n",
        label.c_str(), label == "quorvane-server" ? g.idle : 0, f.mibPerSecond, f.requestsPerSecond,
        f.peakMiB, f.checkP50Ms, f.checkP99Ms);
  // Either server may be absent; asking first also keeps operator[] from adding an empty entry.
  if (results.count("quorvane-server") && results.count("nginx-http")) {
    const Figures& ours = results["quorvane-server"];
    const Figures& nginx = results["nginx-http"];
    std::printf("ratio quorvane-server / nginx: %.2f (requests/s), %.2f (throughput)\n",
                ours.requestsPerSecond / nginx.requestsPerSecond,
                ours.mibPerSecond / nginx.mibPerSecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so the loop below sees only what is left.
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
      std::fprintf(stderr, "server_bench: unexpected argument %s\n", arg.c_str());
      return 2;
    }
    // For "--clients=50" eq is 9, so the name is the 7 characters from index 2 and the value is
    // "50". A flag given twice keeps its last value.
    g.flags[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
  }
  // These come before Register, which fixes the rounds and copies the file name at once.
  if (g.flags.count("clients")) g.clients = std::stoi(g.flags["clients"]);
  if (g.flags.count("rounds")) g.rounds = std::stoi(g.flags["rounds"]);
  if (g.flags.count("file")) g.file = g.flags["file"];
  if (g.flags.count("idle")) g.idle = std::stoi(g.flags["idle"]);
  if (g.flags.count("qv-port"))
    Register(
        {"quorvane-server",
         {Protocol::kQuorvane, static_cast<uint16_t>(std::stoi(g.flags["qv-port"])), "", g.file},
         Pids(g.flags["qv-pids"])});
  // The HTTP side asks for paths, so big.bin becomes /big.bin; the other protocol sends the bare
  // name.
  if (g.flags.count("http-port"))
    Register({"nginx-http",
              {Protocol::kHttp, static_cast<uint16_t>(std::stoi(g.flags["http-port"])), "/manifest",
               "/" + g.file},
              Pids(g.flags["http-pids"])});
  if (!g.flags.count("qv-port") && !g.flags.count("http-port")) {
    std::fprintf(stderr,
                 "server_bench: give --qv-port and/or --http-port (see scripts/bench-server)\n");
    return 2;
  }
  // Comes before the first connection, as each client holds a descriptor of its own.
  qv::bench::RaiseOwnDescriptorLimit();
  // Declared outside the if so that the object lasts through the benchmarks, until main returns.
  std::unique_ptr<qv::bench::IdleConnections> idle;
  if (g.idle > 0 && g.flags.count("qv-port")) {
    try {
      idle = std::make_unique<qv::bench::IdleConnections>(
          static_cast<uint16_t>(std::stoi(g.flags["qv-port"])), g.idle, std::chrono::seconds(120));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "server_bench: %s\n", e.what());
      return 1;
    }
    std::printf("%zu idle connections open, each after one check\n", idle->Count());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
