// quorvane-server against nginx over HTTP: the same clients (200 by
// default), each checking and then downloading the same 1 MiB file per
// round, over connections held open as the updater holds its one. Started
// by scripts/bench-server, which runs both servers on loopback.
//
//   server_bench --qv-port=P --qv-pids=PID --http-port=P --http-pids=PID,...
//                [--clients=200] [--rounds=30] [--file=big.bin]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
};

struct Settings {
  int clients = 200;
  int rounds = 30;
  std::string file = "big.bin";
  std::map<std::string, std::string> flags;
};

Settings g;
std::map<std::string, Figures> results;

// Peak resident memory of the processes, summed (nginx: master and workers).
double PeakMiB(const std::vector<int>& pids) {
  double kib = 0;
  for (int pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) kib += std::stod(line.substr(6));
  }
  return kib / 1024;
}

void CheckAndDownload(benchmark::State& state, const Side& side) {
  LoadClients clients(side.target, g.clients);
  uint64_t bytes = 0, requests = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const qv::bench::RoundResult r = clients.Round(std::chrono::seconds(60));
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    bytes += r.bytes;
    requests += r.requests;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figures f{requests / seconds, bytes / seconds / (1 << 20), PeakMiB(side.pids)};
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["requests/s"] = f.requestsPerSecond;
  state.counters["peak_MiB"] = f.peakMiB;
  state.counters["clients"] = g.clients;
  results[side.label] = f;
}

std::vector<int> Pids(const std::string& list) {
  std::vector<int> pids;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) pids.push_back(std::stoi(item));
  return pids;
}

void Register(const Side& side) {
  benchmark::RegisterBenchmark(("CheckAndDownload/" + side.label).c_str(), CheckAndDownload, side)
      ->Iterations(g.rounds)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void PrintSummary() {
  std::printf("\n%-18s %12s %12s %12s\n", "server", "requests/s", "MiB/s", "peak MiB");
  for (const auto& [label, f] : results)
    std::printf("%-18s %12.0f %12.1f %12.1f\n", label.c_str(), f.requestsPerSecond, f.mibPerSecond,
                f.peakMiB);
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
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
      std::fprintf(stderr, "server_bench: unexpected argument %s\n", arg.c_str());
      return 2;
    }
    g.flags[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
  }
  if (g.flags.count("clients")) g.clients = std::stoi(g.flags["clients"]);
  if (g.flags.count("rounds")) g.rounds = std::stoi(g.flags["rounds"]);
  if (g.flags.count("file")) g.file = g.flags["file"];
  if (g.flags.count("qv-port"))
    Register(
        {"quorvane-server",
         {Protocol::kQuorvane, static_cast<uint16_t>(std::stoi(g.flags["qv-port"])), "", g.file},
         Pids(g.flags["qv-pids"])});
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
