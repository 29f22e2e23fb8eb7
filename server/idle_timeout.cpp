#include "server/idle_timeout.h"

#include <algorithm>
#include <cstdint>

namespace qv::server {

std::chrono::milliseconds IdleTimeoutAt(std::chrono::milliseconds idleTimeout,
                                        std::chrono::milliseconds floor, int open, int limit) {
  // A floor above the configured time would lengthen it.
  floor = std::min(floor, idleTimeout);
  const int half = limit / 2;
  if (open <= half || limit - half <= 0) return idleTimeout;
  // In whole numbers: a year in milliseconds times a million fits.
  const int64_t room = std::max(0, limit - open);
  return std::max(floor, std::chrono::milliseconds(idleTimeout.count() * room / (limit - half)));
}

}  // namespace qv::server
