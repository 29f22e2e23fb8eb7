// What the event loops of one server share. Everything but the counters is
// set before the loops start and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "server/connection.h"
#include "server/connection_ledger.h"
#include "server/dispatcher.h"
#include "server/event_log.h"
#include "server/line_throttle.h"

namespace qv::server {

class EventLoop;

struct ServerContext {
  ConnectionLimits limits;
  const Dispatcher* dispatcher = nullptr;
  const EventLog* log = nullptr;
  int listenFd = -1;
  int stopFd = -1;  // readable once the loops are to stop
  ConnectionLedger* ledger = nullptr;
  std::atomic<uint64_t> accepted{0};
  /// A full descriptor table fails every accept until room is made.
  LineThrottle acceptFailures{std::chrono::seconds(1)};
  /// Every loop, which new connections are dealt out to in turn.
  std::vector<EventLoop*> loops;
  std::atomic<uint64_t> nextLoop{0};
};

}  // namespace qv::server
