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
  if (maxPerAddress_ > 0) {
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && it->second >= maxPerAddress_) return Verdict::kAddressFull;
  }
  if (open_.load() >= maxConnections_ && !EvictOne(now)) return Verdict::kFull;
  open_.fetch_add(1);
  id = nextId_++;
  entries_.emplace(id, Entry{address, fd, State::kFresh, now, false});
  fresh_.insert(id);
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
  return EvictOne(now);
}

// The silent first, the oldest of them; then the longest idle. A connection
// in the middle of a request is never cut off. One silent for less than a
// moment (a third of the grace) may still be sending its check, and goes
// only after the idle: newcomers to a full server would otherwise evict
// each other before the first of them could speak.
bool ConnectionLedger::EvictOne(Clock::time_point now) {
  const bool silentAMoment =
      !fresh_.empty() && now - entries_.at(*fresh_.begin()).since >= grace_ / 3;
  const uint64_t victim = !overdue_.empty() ? *overdue_.begin()
                          : silentAMoment   ? *fresh_.begin()
                          : !idle_.empty()  ? idle_.begin()->second
                          : !fresh_.empty() ? *fresh_.begin()
                                            : 0;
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
  if (!evicted) {
    Leave(id, it->second);
    open_.fetch_sub(1);
  }
  entries_.erase(it);
  if (!evicted) return Ending::kClosed;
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
