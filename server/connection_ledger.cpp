#include "server/connection_ledger.h"

#include <sys/socket.h>

namespace qv::server {

ConnectionLedger::ConnectionLedger(int maxConnections, int maxPerAddress,
                                   std::chrono::milliseconds grace)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress), grace_(grace) {}

ConnectionLedger::Verdict ConnectionLedger::Admit(uint32_t address, int fd, Clock::time_point now,
                                                  uint64_t& id) {
  std::lock_guard lock(mutex_);
  Promote(now);
  const bool full = open_.load() >= maxConnections_;
  if (maxPerAddress_ > 0) {
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && it->second >= maxPerAddress_) return Verdict::kAddressFull;
    // Under pressure every connection counts, whatever it is doing.
    if (full && HeldBy(address) >= static_cast<size_t>(maxPerAddress_))
      return Verdict::kAddressFull;
  }
  if (full && !EvictOne(now, address)) return Verdict::kFull;
  open_.fetch_add(1);
  id = nextId_++;
  entries_.emplace(id, Entry{address, fd, State::kFresh, now, false, false});
  fresh_.insert(id);
  Join(id, address);
  if (grace_.count() <= 0) Promote(now);
  return Verdict::kAdmitted;
}

// Silent connections past the grace start to count for their address.
void ConnectionLedger::Promote(Clock::time_point now) {
  while (!fresh_.empty()) {
    const uint64_t id = *fresh_.begin();
    Entry& entry = entries_.at(id);
    if (now - entry.since < grace_) return;
    fresh_.erase(fresh_.begin());
    entry.state = State::kOverdue;
    overdue_.insert(id);
    ++perAddress_[entry.address];
  }
}

bool ConnectionLedger::MakeRoom(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return EvictOne(now, std::nullopt);
}

size_t ConnectionLedger::HeldBy(uint32_t address) const {
  const auto it = members_.find(address);
  return it == members_.end() ? 0 : it->second.size();
}

void ConnectionLedger::Join(uint64_t id, uint32_t address) {
  std::set<uint64_t>& ids = members_[address];
  holders_.erase({ids.size(), address});
  ids.insert(id);
  holders_.insert({ids.size(), address});
}

void ConnectionLedger::Part(uint64_t id, uint32_t address) {
  const auto it = members_.find(address);
  if (it == members_.end() || it->second.erase(id) == 0) return;
  holders_.erase({it->second.size() + 1, address});
  if (it->second.empty())
    members_.erase(it);
  else
    holders_.insert({it->second.size(), address});
}

uint64_t ConnectionLedger::Crowding(size_t least, std::optional<uint32_t> newcomer) const {
  if (holders_.empty()) return 0;
  const auto& [count, address] = *holders_.rbegin();
  if (count <= least || address == newcomer) return 0;
  return *members_.at(address).begin();
}

// The silent first, the oldest of them; then the oldest connection of an
// address past its cap; then the longest idle. One silent for less than a
// moment (a third of the grace) may still be sending its check, and goes
// only after the idle: newcomers to a full server would otherwise evict
// each other before the first of them could speak. A connection in the
// middle of a request is cut off only for a newcomer from another address,
// and only from the address holding the most, by at least two more than
// the newcomer's: no address can hold every place by keeping its requests
// half-sent, and two addresses never take the last place back and forth.
bool ConnectionLedger::EvictOne(Clock::time_point now, std::optional<uint32_t> newcomer) {
  const bool silentAMoment =
      !fresh_.empty() && now - entries_.at(*fresh_.begin()).since >= grace_ / 3;
  const uint64_t overCap =
      maxPerAddress_ > 0 ? Crowding(static_cast<size_t>(maxPerAddress_), newcomer) : 0;
  const uint64_t crowding = newcomer ? Crowding(HeldBy(*newcomer) + 1, newcomer) : 0;
  const uint64_t victim = !overdue_.empty() ? *overdue_.begin()
                          : overCap != 0    ? overCap
                          : silentAMoment   ? *fresh_.begin()
                          : !idle_.empty()  ? idle_.begin()->second
                          : !fresh_.empty() ? *fresh_.begin()
                                            : crowding;
  if (victim == 0) return false;
  Evict(victim);
  return true;
}

// Called with the lock held. The descriptor is still open: its loop takes
// the entry out under the same lock before closing it.
void ConnectionLedger::Evict(uint64_t id) {
  Entry& entry = entries_.at(id);
  ::shutdown(entry.fd, SHUT_RDWR);
  Leave(id, entry);
  Part(id, entry.address);
  entry.crowded = entry.state == State::kBusy;
  entry.state = State::kEvicted;
  open_.fetch_sub(1);
}

// Takes the entry out of whichever set holds it.
void ConnectionLedger::Leave(uint64_t id, Entry& entry) {
  switch (entry.state) {
    case State::kFresh:
      fresh_.erase(id);
      break;
    case State::kOverdue: {
      overdue_.erase(id);
      const auto count = perAddress_.find(entry.address);
      if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
      break;
    }
    case State::kIdle:
      idle_.erase({entry.since, id});
      break;
    case State::kBusy:
    case State::kEvicted:
      break;
  }
}

bool ConnectionLedger::Served(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.state == State::kEvicted) return false;
  if (it->second.spoke) return true;
  Leave(id, it->second);
  it->second.state = State::kBusy;
  it->second.spoke = true;
  return true;
}

void ConnectionLedger::Idle(uint64_t id, Clock::time_point since) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.state != State::kBusy) return;
  it->second.state = State::kIdle;
  it->second.since = since;
  idle_.insert({since, id});
}

void ConnectionLedger::Busy(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.state != State::kIdle) return;
  Leave(id, it->second);
  it->second.state = State::kBusy;
}

ConnectionLedger::Ending ConnectionLedger::Close(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return Ending::kClosed;
  const bool evicted = it->second.state == State::kEvicted;
  const bool spoke = it->second.spoke;
  const bool crowded = it->second.crowded;
  if (!evicted) {
    Leave(id, it->second);
    Part(id, it->second.address);
    open_.fetch_sub(1);
  }
  entries_.erase(it);
  if (!evicted) return Ending::kClosed;
  if (crowded) return Ending::kEvictedCrowded;
  return spoke ? Ending::kEvictedIdle : Ending::kEvictedSilent;
}

int ConnectionLedger::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(fresh_.size() + overdue_.size());
}

int ConnectionLedger::Idle() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(idle_.size());
}

}  // namespace qv::server
