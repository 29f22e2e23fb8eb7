#include "server/connection_ledger.h"

#include <sys/socket.h>

namespace qv::server {

ConnectionLedger::ConnectionLedger(int maxConnections, int maxPerAddress)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress) {}

ConnectionLedger::Verdict ConnectionLedger::Admit(uint32_t address, int fd, uint64_t& id) {
  std::lock_guard lock(mutex_);
  if (maxPerAddress_ > 0) {
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && it->second >= maxPerAddress_) return Verdict::kAddressFull;
  }
  if (open_.load() >= maxConnections_ && !EvictOldest()) return Verdict::kFull;
  open_.fetch_add(1);
  id = nextId_++;
  waiting_.emplace(id, Waiter{address, fd});
  ++perAddress_[address];
  return Verdict::kAdmitted;
}

// Called with the lock held. The descriptor is still open: its loop takes
// the entry out under the same lock before closing it.
bool ConnectionLedger::EvictOldest() {
  if (waiting_.empty()) return false;
  const auto oldest = waiting_.begin();
  ::shutdown(oldest->second.fd, SHUT_RDWR);
  Forget(oldest);
  open_.fetch_sub(1);
  return true;
}

void ConnectionLedger::Forget(std::map<uint64_t, Waiter>::iterator it) {
  const auto count = perAddress_.find(it->second.address);
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  waiting_.erase(it);
}

bool ConnectionLedger::Served(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(id);
  if (it == waiting_.end()) return false;
  Forget(it);
  return true;
}

bool ConnectionLedger::Close(uint64_t id) {
  if (id == 0) {
    open_.fetch_sub(1);
    return true;
  }
  if (!Served(id)) return false;
  open_.fetch_sub(1);
  return true;
}

int ConnectionLedger::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.size());
}

}  // namespace qv::server
