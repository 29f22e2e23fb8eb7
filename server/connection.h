// One client connection: reads request frames by their length, answers each
// through the dispatcher and streams the reply without holding a body in
// memory. Driven by one event loop; never blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/connection_ledger.h"
#include "server/dispatcher.h"
#include "server/reply.h"
#include "server/session.h"
#include "server/unique_fd.h"

namespace qv::server {

// Set from the server's options, which hold the defaults.
struct ConnectionLimits {
  uint32_t maxFrameLength = 0;  // command byte, the longest name and a range list
  /// A request half-sent, or none yet since accept.
  std::chrono::milliseconds requestTimeout{};
  /// Between requests, once one has completed, while the server has room;
  /// it shortens as the server fills, down to idleFloor.
  std::chrono::milliseconds idleTimeout{};
  std::chrono::milliseconds idleFloor{};
  /// A reply that makes no progress.
  std::chrono::milliseconds sendTimeout{};
};

class Connection {
 public:
  /// What the connection waits for next.
  enum class Want { kRead, kWrite, kClose };

  /// id names the connection in the ledger, which learns when its first
  /// request arrives, before the reply goes out, and when it sits idle.
  Connection(UniqueFd fd, std::string peer, const ConnectionLimits& limits,
             const Dispatcher& dispatcher, ConnectionLedger& ledger, uint64_t id,
             Clock::time_point now);

  Want OnReadable(Clock::time_point now);
  Want OnWritable(Clock::time_point now);

  /// When the connection ends unless something happens first, with the
  /// idle time the server allows at the moment.
  Clock::time_point Deadline(std::chrono::milliseconds idleTimeout) const;
  /// Why it ends at its deadline.
  std::string ExpiryReason(std::chrono::milliseconds idleTimeout) const;
  /// Why it ended, once a handler returned kClose.
  const std::string& CloseReason() const { return closeReason_; }
  /// The refusals to log since the last call: requests sent together are
  /// answered in one turn, and each refusal gets its line.
  std::vector<std::string> TakeNotes() { return std::exchange(notes_, {}); }

  int Fd() const { return fd_.Get(); }
  const std::string& Peer() const { return peer_; }
  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t Requests() const { return requests_; }
  /// Whether a whole request has arrived; until then the connection is one
  /// a silent flood could be made of.
  bool Spoke() const { return requests_ > 0; }
  /// Its id in the ledger.
  uint64_t Id() const { return id_; }

 private:
  enum class Sent { kDone, kBlocked, kFailed };

  /// Serves every complete frame buffered, in order, as far as sending allows.
  Want Advance(Clock::time_point now);
  Sent SendHead(bool more, Clock::time_point now);
  Sent SendBody(Clock::time_point now);
  Sent Send(Clock::time_point now);
  Want Fail(std::string reason);
  /// Tells the ledger the connection may be evicted for a newcomer, or no
  /// longer may.
  void MarkIdle(Clock::time_point now);
  void MarkBusy();

  UniqueFd fd_;
  std::string peer_;
  const ConnectionLimits& limits_;
  const Dispatcher& dispatcher_;
  ConnectionLedger& ledger_;
  uint64_t id_;
  bool idle_ = false;  // as the ledger knows it
  Session session_;
  std::string in_;  // bytes received and not yet served
  Reply reply_;
  bool sending_ = false;
  size_t headSent_ = 0;
  size_t sharedSent_ = 0;
  size_t piece_ = 0;       // the body piece being sent
  int64_t pieceSent_ = 0;  // of that piece
  Clock::time_point accepted_;
  Clock::time_point frameStarted_;
  Clock::time_point lastActivity_;
  uint64_t bytesSent_ = 0;
  uint64_t requests_ = 0;
  std::string closeReason_;
  std::vector<std::string> notes_;
};

}  // namespace qv::server
