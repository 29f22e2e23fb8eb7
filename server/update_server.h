// The update server: publishes a release folder and serves it to updaters on
// event loop threads until stopped. Usable in-process (port 0 picks a port).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/connection_ledger.h"
#include "server/dispatcher.h"
#include "server/event_log.h"
#include "server/release_store.h"
#include "server/server_context.h"
#include "server/server_options.h"
#include "server/unique_fd.h"

namespace qv::server {

class EventLoop;

class UpdateServer {
 public:
  /// Publishes options.publish.root, listens and starts serving. Raises
  /// PublishError for a folder that cannot be published, Exception for a
  /// socket that cannot listen.
  explicit UpdateServer(const ServerOptions& options);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  uint16_t Port() const { return port_; }
  /// Publishes the folder again; on PublishError the served manifest stays.
  /// Downloads under way keep the file they were sending.
  std::shared_ptr<const Release> Republish();
  std::shared_ptr<const Release> Current() const { return store_.Current(); }
  /// Stops accepting, closes every connection and waits for the loops.
  void Stop();

  uint64_t Accepted() const { return context_.accepted.load(); }
  int OpenConnections() const { return ledger_.Open(); }
  /// --max-connections, or fewer when the descriptor limit allows fewer.
  int ConnectionLimit() const { return ledger_.Limit(); }
  /// Connections each event loop serves.
  std::vector<int> ConnectionsPerLoop() const;
  /// Connections that have not yet completed a request.
  int WaitingConnections() const { return ledger_.Waiting(); }
  /// Connections that completed a request and wait for the next.
  int IdleConnections() const { return ledger_.Idle(); }

 private:
  void ShareWithLoops(const ServerOptions& options);
  void StartLoops(unsigned count);

  EventLog log_;
  ReleaseStore store_;
  Dispatcher dispatcher_;
  UniqueFd listen_;
  UniqueFd stop_;
  uint16_t port_ = 0;
  ConnectionLedger ledger_;
  ServerContext context_;
  std::mutex stopping_;
  // Kept until every thread has ended: a loop may hand a connection to
  // another up to its own last turn.
  std::vector<std::unique_ptr<EventLoop>> eventLoops_;
  std::vector<std::thread> loops_;
};

}  // namespace qv::server
