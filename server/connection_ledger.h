// Every loop's connections in one account: how many are open, which have not
// yet completed a request, and which sit idle between requests. Silent
// sockets are what a flood is made of, so only those are capped per address,
// and only once they have stayed silent past a short grace: a burst of
// updaters from one office sends its checks within a round trip or two. When
// the server is full the oldest silent connection gives way, and when there
// is none (or it has been silent for only a moment), the one that has been
// idle the longest. A connection that keeps a request always half-sent is
// neither silent nor idle, so a full server also counts every connection of
// an address, whatever its state: an address at its cap is refused more, and
// a newcomer from another address takes room from the address holding the
// most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace qv::server {

using Clock = std::chrono::steady_clock;

/// Why an evicted connection ended, for the log.
inline constexpr const char* kEvictedReason = "made room for a new connection, no request yet";
inline constexpr const char* kIdleEvictedReason =
    "made room for a new connection, idle the longest";
inline constexpr const char* kCrowdedEvictedReason =
    "made room for a new connection from another address, its address holding the most";

class ConnectionLedger {
 public:
  /// maxPerAddress 0 leaves addresses uncapped. A connection counts against
  /// it once it has been silent for grace.
  ConnectionLedger(int maxConnections, int maxPerAddress,
                   std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  enum class Verdict { kAdmitted, kAddressFull, kFull };
  /// How a connection ended: by its own loop, or shut down to make room.
  enum class Ending { kClosed, kEvictedSilent, kEvictedIdle, kEvictedCrowded };

  /// Counts a new connection from address (IPv4, network order) as waiting
  /// for its first request; on kAdmitted id names it from now on. At the
  /// limit one connection is shut down to make room (MakeRoom): its loop
  /// sees the socket end, and Close tells it why. At the limit an address
  /// that holds maxPerAddress connections of any kind is refused more, and
  /// one that holds the most gives way to a newcomer holding fewer.
  Verdict Admit(uint32_t address, int fd, Clock::time_point now, uint64_t& id);
  /// Shuts down the oldest silent connection, else one of an address past
  /// its cap, else the longest idle one; false when every connection is in
  /// the middle of a request.
  bool MakeRoom(Clock::time_point now);
  /// A waiting connection completed its first request and is no longer
  /// capped. False when it was evicted first.
  bool Served(uint64_t id);
  /// A connection that spoke waits for its next request since then, and may
  /// be evicted for a newcomer; Busy takes that back when bytes arrive.
  void Idle(uint64_t id, Clock::time_point since);
  void Busy(uint64_t id);
  /// Before a connection's descriptor is closed. Anything but kClosed means
  /// it was evicted, its place already given away.
  Ending Close(uint64_t id);

  int Open() const { return open_.load(); }
  int Limit() const { return maxConnections_; }
  int Waiting() const;
  /// Connections that spoke and wait for their next request.
  int Idle() const;

 private:
  enum class State { kFresh, kOverdue, kBusy, kIdle, kEvicted };
  struct Entry {
    uint32_t address;
    int fd;
    State state;
    Clock::time_point since;  // accepted while waiting, else idle since
    bool spoke;
    bool crowded = false;  // evicted in the middle of a request
  };
  using Entries = std::unordered_map<uint64_t, Entry>;

  void Promote(Clock::time_point now);
  void Leave(uint64_t id, Entry& entry);
  /// newcomer: the address room is made for, if any.
  bool EvictOne(Clock::time_point now, std::optional<uint32_t> newcomer);
  void Evict(uint64_t id);
  /// The oldest connection of the address holding the most, when it holds
  /// more than least; 0 when none does or it is newcomer.
  uint64_t Crowding(size_t least, std::optional<uint32_t> newcomer) const;
  size_t HeldBy(uint32_t address) const;
  void Join(uint64_t id, uint32_t address);
  void Part(uint64_t id, uint32_t address);

  const int maxConnections_;
  const int maxPerAddress_;
  const std::chrono::milliseconds grace_;
  std::atomic<int> open_{0};
  mutable std::mutex mutex_;
  uint64_t nextId_ = 1;
  Entries entries_;
  std::set<uint64_t> fresh_;    // silent, within the grace; by id, the oldest first
  std::set<uint64_t> overdue_;  // silent past the grace, counted per address
  std::set<std::pair<Clock::time_point, uint64_t>> idle_;  // the longest idle first
  std::unordered_map<uint32_t, int> perAddress_;
  // Every open connection by address, whatever its state: the oldest first,
  // and the addresses by how many they hold.
  std::unordered_map<uint32_t, std::set<uint64_t>> members_;
  std::set<std::pair<size_t, uint32_t>> holders_;
};

}  // namespace qv::server
