#include "server/update_server.h"

#include <signal.h>
#include <sys/eventfd.h>

#include <cerrno>

#include "common/wire.h"
#include "platform/errors.h"
#include "server/descriptor_limit.h"
#include "server/event_loop.h"
#include "server/listen_socket.h"
#include "server/update_commands.h"

namespace qv::server {
namespace {

// Loop threads take no process signals: a write to a closed socket returns
// EPIPE instead of killing the process, and SIGHUP/SIGTERM reach the thread
// that waits for them.
unsigned LoopsOf(const ServerOptions& options) {
  return options.loops != 0 ? options.loops : std::max(1u, std::thread::hardware_concurrency());
}

void BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

UpdateServer::UpdateServer(const ServerOptions& options)
    : log_(options.quiet),
      store_(options.publish),
      listen_(ListenOn(options.bind, options.port)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      ledger_(
          ConnectionsAllowedBy(CurrentDescriptorLimit(), LoopsOf(options), options.maxConnections),
          options.maxPerAddress, options.addressGrace) {
  if (!stop_.Valid()) throw Exception("eventfd: " + SysErrorMessage(errno));
  port_ = LocalPort(listen_.Get());
  AddUpdateCommands(dispatcher_, store_);
  ShareWithLoops(options);
  StartLoops(LoopsOf(options));
}

void UpdateServer::ShareWithLoops(const ServerOptions& options) {
  // Room for a range list beside the longest name: a list split into
  // requests of wire::kMaxRanges keeps a connection's buffer bounded.
  context_.limits.maxFrameLength = 1 + options.maxNameBytes + wire::kMaxRangesOverhead;
  context_.limits.requestTimeout = options.requestTimeout;
  context_.limits.idleTimeout = options.idleTimeout;
  context_.limits.idleFloor = options.idleFloor;
  context_.limits.sendTimeout = options.sendTimeout;
  context_.ledger = &ledger_;
  context_.dispatcher = &dispatcher_;
  context_.log = &log_;
  context_.listenFd = listen_.Get();
  context_.stopFd = stop_.Get();
}

void UpdateServer::StartLoops(unsigned count) {
  // Every loop is set up before any thread runs, so a failure leaves none running.
  for (unsigned i = 0; i < count; ++i) {
    eventLoops_.push_back(std::make_unique<EventLoop>(context_));
    context_.loops.push_back(eventLoops_.back().get());
  }
  for (auto& loop : eventLoops_)
    loops_.emplace_back([loop = loop.get()] {
      BlockSignals();
      loop->Run();
    });
}

UpdateServer::~UpdateServer() { Stop(); }

std::vector<int> UpdateServer::ConnectionsPerLoop() const {
  std::vector<int> held;
  for (const auto& loop : eventLoops_) held.push_back(loop->Held());
  return held;
}

std::shared_ptr<const Release> UpdateServer::Republish() { return store_.Republish(); }

void UpdateServer::Stop() {
  std::lock_guard lock(stopping_);
  if (loops_.empty()) return;
  const uint64_t one = 1;
  // Level-triggered and never read: every loop sees it.
  [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
  for (auto& t : loops_) t.join();
  loops_.clear();
  context_.loops.clear();
  eventLoops_.clear();
  listen_.Reset();
}

}  // namespace qv::server
