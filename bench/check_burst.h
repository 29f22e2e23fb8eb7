// Many updaters behind one address that start together: every connection is
// opened at once and sends its check as soon as it is connected.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace qv::bench {

struct BurstResult {
  int served = 0;   // a whole check reply
  int refused = 0;  // closed or reset before it
  /// From connecting to the last byte of the reply, per served connection.
  std::vector<uint32_t> micros;
};

/// Opens count connections to 127.0.0.1:port together, each checking once;
/// every connection is closed with a reset before it returns.
BurstResult CheckBurst(uint16_t port, int count, std::chrono::seconds limit);

}  // namespace qv::bench
