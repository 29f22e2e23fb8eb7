/*
 * Lets the first event through, then counts those refused until a full period has passed.
 */
#include "server/line_throttle.h"

namespace qv::server {

bool LineThrottle::Due(Clock::time_point now, uint64_t& held) {
  std::lock_guard lock(mutex_);
  if (any_ && now < next_) {
    ++held_;
    return false;
  }
  any_ = true;
  next_ = now + period_;
  held = held_;
  held_ = 0;
  return true;
}

}  // namespace qv::server
