// Crowds the server must not lock anyone out for, with the check's latency:
//
//   burst_bench --port=P [--burst=500] [--flood=0] [--runs=5]
//
// --burst: that many updaters behind one address (127.0.0.1) start together,
// each sending its check as soon as it is connected. --flood=N first opens N
// connections that each check once and then idle, as updaters whose user
// reads the list; with N above the server's --max-connections the later
// ones take the places of the longest idle. Each run prints
// "RESULT burst served=.. refused=.. p50_ms=.. p99_ms=..". Started by
// scripts/bench-server.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "check_burst.h"
#include "idle_connections.h"

namespace {

double QuantileMs(std::vector<uint32_t> micros, double q) {
  if (micros.empty()) return 0;
  const size_t at = std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()));
  std::nth_element(micros.begin(), micros.begin() + static_cast<ptrdiff_t>(at), micros.end());
  return micros[at] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, int> flags{{"port", 0}, {"burst", 500}, {"flood", 0}, {"runs", 5}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos || !flags.count(arg.substr(2, eq - 2))) {
      std::fprintf(stderr, "burst_bench: unexpected argument %s\n", arg.c_str());
      return 2;
    }
    flags[arg.substr(2, eq - 2)] = std::stoi(arg.substr(eq + 1));
  }
  const auto port = static_cast<uint16_t>(flags["port"]);
  if (port == 0) {
    std::fprintf(stderr, "burst_bench: give --port (see scripts/bench-server)\n");
    return 2;
  }
  qv::bench::RaiseOwnDescriptorLimit();
  std::unique_ptr<qv::bench::IdleConnections> flood;
  if (flags["flood"] > 0) {
    try {
      flood = std::make_unique<qv::bench::IdleConnections>(port, flags["flood"],
                                                           std::chrono::seconds(300));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "burst_bench: flood: %s\n", e.what());
      return 1;
    }
    std::printf("%zu connections checked once, then idle\n", flood->Count());
  }
  for (int run = 0; run < flags["runs"]; ++run) {
    const qv::bench::BurstResult r =
        qv::bench::CheckBurst(port, flags["burst"], std::chrono::seconds(60));
    std::printf("RESULT burst clients=%d flood=%d served=%d refused=%d p50_ms=%.3f p99_ms=%.3f\n",
                flags["burst"], flags["flood"], r.served, r.refused, QuantileMs(r.micros, 0.5),
                QuantileMs(r.micros, 0.99));
    std::fflush(stdout);
  }
  return 0;
}
