#include "server/event_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/format.h"
#include "server/listen_socket.h"

namespace qv::server {
namespace {

constexpr int kMaxEvents = 128;
// Accepts per turn, so a burst of new clients cannot starve open ones.
constexpr int kAcceptTurn = 64;
// How long accepting rests when the process runs out of descriptors.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// Deadlines are checked a few times per shortest timeout, at most once per
// second and at least every 10 ms.
Clock::duration TickOf(const ConnectionLimits& limits) {
  const auto shortest =
      std::min({limits.requestTimeout, limits.idleTimeout, limits.sendTimeout}) / 4;
  return std::clamp<Clock::duration>(shortest, std::chrono::milliseconds(10),
                                     std::chrono::seconds(1));
}

void TuneSocket(int fd) {
  const int one = 1;
  // Replies end with a partial segment that must not wait for an ack.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Reaps idle connections whose host went away without a word.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

}  // namespace

EventLoop::EventLoop(ServerContext& context)
    : context_(context),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      tick_(TickOf(context.limits)) {
  if (!epoll_.Valid()) throw Exception("epoll: " + SysErrorMessage(errno));
  if (!wake_.Valid()) throw Exception("eventfd: " + SysErrorMessage(errno));
  Watch(wake_.Get(), EPOLLIN, EPOLL_CTL_ADD);
  // Exclusive: a new client wakes one loop, not all of them.
  Watch(context_.listenFd, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
  Watch(context_.stopFd, EPOLLIN, EPOLL_CTL_ADD);
}

// Connections handed over after this loop stopped leave the ledger before
// their descriptors close.
EventLoop::~EventLoop() {
  for (const Arrival& a : arrivals_) context_.ledger->Close(a.waiting);
}

void EventLoop::Watch(int fd, uint32_t events, int op) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_.Get(), op, fd, &ev);
}

void EventLoop::Run() {
  epoll_event events[kMaxEvents];
  nextSweep_ = Clock::now() + tick_;
  for (;;) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep_ - Clock::now());
    const int n = ::epoll_wait(epoll_.Get(), events, kMaxEvents,
                               static_cast<int>(std::max<int64_t>(0, wait.count())));
    const Clock::time_point now = Clock::now();
    bool stopping = false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == context_.stopFd) {
        stopping = true;
      } else if (fd == context_.listenFd) {
        Accept(now);
      } else if (fd == wake_.Get()) {
        TakeArrivals(now);
      } else if (auto it = slots_.find(fd); it != slots_.end()) {
        Handle(it->second, events[i].events, now);
      }
    }
    if (stopping) break;
    if (now >= nextSweep_) {
      Sweep(now);
      nextSweep_ = now + tick_;
    }
  }
  TakeArrivals(Clock::now());
  std::vector<int> open;
  for (const auto& [fd, slot] : slots_) open.push_back(fd);
  for (int fd : open) Close(fd, "server stopping");
}

void EventLoop::Accept(Clock::time_point now) {
  for (int i = 0; i < kAcceptTurn; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    UniqueFd fd(::accept4(context_.listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) {
      // Failures of one pending client; the next one may be fine.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        context_.log->Event("accept failed: " + SysErrorMessage(errno));
        PauseAccepting(now);
      }
      return;
    }
    Admit(std::move(fd), peer, now);
  }
}

void EventLoop::Admit(UniqueFd fd, const sockaddr_in& address, Clock::time_point now) {
  const std::string peer = AddressText(address);
  uint64_t waiting = 0;
  // Closing tells a refused client at once, rather than leaving it queued.
  switch (context_.ledger->Admit(address.sin_addr.s_addr, fd.Get(), waiting)) {
    case ConnectionLedger::Verdict::kAdmitted:
      break;
    case ConnectionLedger::Verdict::kAddressFull:
      return context_.log->Event(peer + " refused: too many connections from " +
                                 peer.substr(0, peer.rfind(':')) + " without a request");
    case ConnectionLedger::Verdict::kFull:
      return context_.log->Event(peer + " refused: too many connections");
  }
  context_.accepted.fetch_add(1);
  // Dealt out in turn: the loop that wakes for the listening socket is
  // mostly the same one, and would otherwise serve nearly every client alone.
  const size_t loops = context_.loops.size();
  EventLoop* owner = loops < 2 ? this : context_.loops[context_.nextLoop.fetch_add(1) % loops];
  if (owner == this) return Adopt(std::move(fd), address, waiting, now);
  owner->Hand(std::move(fd), address, waiting);
}

void EventLoop::Hand(UniqueFd fd, const sockaddr_in& peer, uint64_t waiting) {
  {
    std::lock_guard lock(arrivalsMutex_);
    arrivals_.push_back({std::move(fd), peer, waiting});
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void EventLoop::TakeArrivals(Clock::time_point now) {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
  std::vector<Arrival> arrivals;
  {
    std::lock_guard lock(arrivalsMutex_);
    arrivals.swap(arrivals_);
  }
  for (Arrival& a : arrivals) Adopt(std::move(a.fd), a.peer, a.waiting, now);
}

void EventLoop::Adopt(UniqueFd fd, const sockaddr_in& address, uint64_t waiting,
                      Clock::time_point now) {
  const std::string peer = AddressText(address);
  TuneSocket(fd.Get());
  const int raw = fd.Get();
  Slot& slot = slots_[raw];
  slot.connection = std::make_unique<Connection>(
      std::move(fd), peer, context_.limits, *context_.dispatcher, *context_.ledger, waiting, now);
  slot.interest = EPOLLIN;
  held_.store(static_cast<int>(slots_.size()));
  Watch(raw, EPOLLIN, EPOLL_CTL_ADD);
  context_.log->Event(peer + " connected");
}

// Level-triggered: a connection that stops before the socket would block is
// reported again, which keeps turns fair without a queue of our own.
void EventLoop::Handle(Slot& slot, uint32_t events, Clock::time_point now) {
  Connection& c = *slot.connection;
  Connection::Want want;
  if (events & EPOLLERR) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(c.Fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    return Close(c.Fd(), "connection error: " + SysErrorMessage(err));
  }
  if (slot.interest & EPOLLOUT)
    want = c.OnWritable(now);
  else if (events & (EPOLLIN | EPOLLHUP))
    want = c.OnReadable(now);
  else
    return;
  Apply(slot, want);
}

void EventLoop::Apply(Slot& slot, Connection::Want want) {
  Connection& c = *slot.connection;
  for (const std::string& note : c.TakeNotes()) context_.log->Event(c.Peer() + " " + note);
  if (want == Connection::Want::kClose) return Close(c.Fd(), c.CloseReason());
  const uint32_t interest = want == Connection::Want::kWrite ? EPOLLOUT : EPOLLIN;
  if (interest != slot.interest) {
    slot.interest = interest;
    Watch(c.Fd(), interest, EPOLL_CTL_MOD);
  }
}

void EventLoop::Close(int fd, const std::string& reason) {
  const auto it = slots_.find(fd);
  if (it == slots_.end()) return;
  const Connection& c = *it->second.connection;
  // Taken out of the ledger before the descriptor closes, so another loop
  // that evicts never shuts down a descriptor reused meanwhile.
  const bool evicted = !context_.ledger->Close(c.Waiting());
  context_.log->Event(Format("%s closed: %s (%llu requests, %llu bytes sent)", c.Peer().c_str(),
                             evicted ? kEvictedReason : reason.c_str(),
                             static_cast<unsigned long long>(c.Requests()),
                             static_cast<unsigned long long>(c.BytesSent())));
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  slots_.erase(it);
  held_.store(static_cast<int>(slots_.size()));
}

void EventLoop::Sweep(Clock::time_point now) {
  if (acceptPaused_ && now >= acceptAgain_) {
    acceptPaused_ = false;
    Watch(context_.listenFd, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
  }
  std::vector<std::pair<int, std::string>> expired;
  for (const auto& [fd, slot] : slots_)
    if (now >= slot.connection->Deadline())
      expired.emplace_back(fd, slot.connection->ExpiryReason());
  for (const auto& [fd, reason] : expired) Close(fd, reason);
}

// Without a free descriptor the pending client stays readable and a
// level-triggered loop would spin; rest instead.
void EventLoop::PauseAccepting(Clock::time_point now) {
  if (acceptPaused_) return;
  acceptPaused_ = true;
  acceptAgain_ = now + kAcceptRest;
  // The sweep that takes the listener back must not wait for a whole tick.
  nextSweep_ = std::min(nextSweep_, acceptAgain_);
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, context_.listenFd, nullptr);
}

}  // namespace qv::server
