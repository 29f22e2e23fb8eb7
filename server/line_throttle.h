// At most one log line per period for an event that may repeat thousands of
// times a second (a full descriptor table), with the count of those held back.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qv::server {

class LineThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineThrottle(Clock::duration period) : period_(period) {}

  /// Whether a line is due at now; when it is, held tells how many were
  /// held back since the last one. Any thread.
  bool Due(Clock::time_point now, uint64_t& held);

 private:
  const Clock::duration period_;
  std::mutex mutex_;
  bool any_ = false;
  Clock::time_point next_;
  uint64_t held_ = 0;
};

}  // namespace qv::server
