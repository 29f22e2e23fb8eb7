// Every loop's connections in one account: how many are open, and which have
// not yet completed a request. Silent sockets are what a flood is made of, so
// only those are capped per address, and the oldest of them gives way when
// the server is full. A load balancer or an office behind one address is
// never capped for connections that already spoke.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

namespace qv::server {

/// Why an evicted connection ended, for the log.
inline constexpr const char* kEvictedReason = "made room for a new connection, no request yet";

class ConnectionLedger {
 public:
  /// maxPerAddress 0 leaves addresses uncapped.
  ConnectionLedger(int maxConnections, int maxPerAddress);

  enum class Verdict { kAdmitted, kAddressFull, kFull };

  /// Counts a new connection from address (IPv4, network order) as waiting
  /// for its first request; on kAdmitted id names it from now on. At the
  /// limit the oldest waiting connection is shut down to make room: its loop
  /// sees the socket end, and Close tells it why.
  Verdict Admit(uint32_t address, int fd, uint64_t& id);
  /// A waiting connection completed its first request and is no longer
  /// capped. False when it was evicted first.
  bool Served(uint64_t id);
  /// Before a connection's descriptor is closed; id 0 for one that was
  /// served. False when it was evicted, its place already given away.
  bool Close(uint64_t id);

  int Open() const { return open_.load(); }
  int Waiting() const;

 private:
  struct Waiter {
    uint32_t address;
    int fd;
  };

  void Forget(std::map<uint64_t, Waiter>::iterator it);
  bool EvictOldest();

  const int maxConnections_;
  const int maxPerAddress_;
  std::atomic<int> open_{0};
  mutable std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Waiter> waiting_;  // by id, so the oldest comes first
  std::unordered_map<uint32_t, int> perAddress_;
};

}  // namespace qv::server
