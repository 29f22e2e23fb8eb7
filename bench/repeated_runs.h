// One setting for the benchmarks whose repetitions are single timed runs on
// a shared machine: five of them, reported as median with their spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace qv::bench {

inline double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

/// Five repetitions of one manually timed iteration, aggregates only.
inline void RepeatedRuns(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max)
      ->ReportAggregatesOnly(true);
}

}  // namespace qv::bench
