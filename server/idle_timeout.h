// How long a connection that spoke may idle between requests: the whole
// idle timeout while the server is at most half full, then less as it
// fills, in proportion to the room left, down to a floor that still covers
// a user reading the list of updates.
#pragma once

#include <chrono>

namespace qv::server {

std::chrono::milliseconds IdleTimeoutAt(std::chrono::milliseconds idleTimeout,
                                        std::chrono::milliseconds floor, int open, int limit);

}  // namespace qv::server
