// One epoll loop: accepts from the shared listening socket and drives its own
// connections, so an idle client costs a descriptor and a few bytes, never a
// thread. Several loops share the socket, one per core.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/connection.h"
#include "server/server_context.h"
#include "server/unique_fd.h"

namespace qv::server {

class EventLoop {
 public:
  explicit EventLoop(ServerContext& context);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Serves until the context's stop descriptor becomes readable, then closes
  /// every connection of this loop.
  void Run();
  /// Connections this loop serves; any thread.
  int Held() const { return held_.load(); }
  /// Takes over a connection another loop accepted and admitted; any thread.
  void Hand(UniqueFd fd, const sockaddr_in& peer, uint64_t id);

 private:
  struct Slot {
    std::unique_ptr<Connection> connection;
    uint32_t interest = 0;
  };

  struct Arrival {
    UniqueFd fd;
    sockaddr_in peer;
    uint64_t id;
  };

  void Accept(Clock::time_point now);
  void Admit(UniqueFd fd, const sockaddr_in& peer, Clock::time_point now);
  void Adopt(UniqueFd fd, const sockaddr_in& peer, uint64_t id, Clock::time_point now);
  void TakeArrivals(Clock::time_point now);
  void Handle(Slot& slot, uint32_t events, Clock::time_point now);
  void Apply(Slot& slot, Connection::Want want);
  void Close(int fd, const std::string& reason);
  void Sweep(Clock::time_point now);
  void PauseAccepting(Clock::time_point now, Clock::duration rest);
  void ResumeAccepting();
  void LogAcceptFailure(int err, Clock::time_point now);
  bool ClientWaiting() const;
  void Watch(int fd, uint32_t events, int op);

  ServerContext& context_;
  UniqueFd epoll_;
  UniqueFd wake_;  // readable while arrivals wait
  std::mutex arrivalsMutex_;
  std::vector<Arrival> arrivals_;
  std::unordered_map<int, Slot> slots_;
  std::atomic<int> held_{0};
  Clock::duration tick_;
  Clock::time_point nextSweep_;
  bool acceptPaused_ = false;
  bool acceptForRoom_ = false;  // paused for a descriptor, not for memory
  Clock::time_point acceptAgain_;
};

}  // namespace qv::server
