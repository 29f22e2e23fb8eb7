// Updaters idling with their window open: connections that did one check
// and then hold still, kept for as long as the object lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace qv::bench {

class IdleConnections {
 public:
  /// Opens count connections to 127.0.0.1:port, each checking once, a wave
  /// at a time (below the server's cap on connections that have not yet
  /// sent a request). Raises std::runtime_error on a failure or at the limit.
  IdleConnections(uint16_t port, int count, std::chrono::seconds limit);
  /// Closes with a reset, so that runs one after another never run out of
  /// loopback ports held in TIME_WAIT.
  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  size_t Count() const { return fds_.size(); }

 private:
  void OpenWave(int count, std::chrono::steady_clock::time_point deadline);

  uint16_t port_;
  std::vector<int> fds_;
};

/// Raises the process's soft descriptor limit to its hard limit.
void RaiseOwnDescriptorLimit();

}  // namespace qv::bench
