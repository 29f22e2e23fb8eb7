// The pool behind the check: every item once, errors carried out.
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace qv {
namespace {

TEST(ParallelForEach, RunsEveryItemOnceWhateverTheThreadCount) {
  // Zero threads must still run all the items, and 64 threads for 1 or 5 items leaves more threads
  // than work.
  for (unsigned threads : {0u, 1u, 2u, 7u, 64u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      // The counters start at zero and the vector gets its final size here, since atomics can be
      // neither copied nor moved when a vector grows.
      std::vector<std::atomic<int>> runs(count);
      ParallelForEach(count, threads, [&](size_t i) { ++runs[i]; });
      for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(runs[i].load(), 1) << threads << " threads, item " << i << " of " << count;
    }
  }
}

TEST(ParallelForEach, AnErrorIsRaisedOnceAllThreadsStopped) {
  std::atomic<int> running{0};
  EXPECT_THROW(ParallelForEach(100, 4,
                               [&](size_t i) {
                                 ++running;
                                 // The failing item takes itself off the count before throwing;
                                 // otherwise the count would end at 1 even with every thread
                                 // stopped.
                                 if (i == 3) {
                                   --running;
                                   throw std::runtime_error("item 3");
                                 }
                                 --running;
                               }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

TEST(ParallelForEach, CoreCountIsAtLeastOne) { EXPECT_GE(CoreCount(), 1u); }

}  // namespace
}  // namespace qv
