#include "server/event_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/format.h"
#include "server/idle_timeout.h"
#include "server/listen_socket.h"

namespace qv::server {
namespace {

constexpr int kMaxEvents = 128;
// Accepts per turn, so a burst of new clients cannot starve open ones.
constexpr int kAcceptTurn = 64;
// How long accepting rests when the system runs short of memory for sockets.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// How long it rests, at most, for a connection shut down to make room to
// release its descriptor; a close in this loop ends the rest at once.
constexpr auto kRoomRest = std::chrono::milliseconds(10);

// Deadlines are checked a few times per shortest timeout, at most once per
// second and at least every 10 ms.
Clock::duration TickOf(const ConnectionLimits& limits) {
  const auto shortest =
      std::min({limits.requestTimeout, limits.idleTimeout, limits.idleFloor, limits.sendTimeout}) /
      4;
  return std::clamp<Clock::duration>(shortest, std::chrono::milliseconds(10),
                                     std::chrono::seconds(1));
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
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
  for (const Arrival& a : arrivals_) context_.ledger->Close(a.id);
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
      const int err = errno;
      if (err == EMFILE || err == ENFILE) {
        // The kernel takes a descriptor before it looks for a client: with
        // none free, accept fails whether or not one waits.
        if (!ClientWaiting()) return;
        // Out of descriptors is full like the connection limit: room is
        // made the same way, and the client accepted once it is free.
        LogAcceptFailure(err, now);
        context_.ledger->MakeRoom(now);
        PauseAccepting(now, kRoomRest);
      } else if (err == ENOBUFS || err == ENOMEM) {
        LogAcceptFailure(err, now);
        PauseAccepting(now, kAcceptRest);
      }
      return;
    }
    Admit(std::move(fd), peer, now);
  }
}

bool EventLoop::ClientWaiting() const { return Readable(context_.listenFd); }

void EventLoop::LogAcceptFailure(int err, Clock::time_point now) {
  uint64_t held = 0;
  if (!context_.acceptFailures.Due(now, held)) return;
  std::string line = "accept failed: " + SysErrorMessage(err);
  if (held > 0)
    line += Format(" (%llu more since the last line)", static_cast<unsigned long long>(held));
  context_.log->Event(line);
}

void EventLoop::Admit(UniqueFd fd, const sockaddr_in& address, Clock::time_point now) {
  const std::string peer = AddressText(address);
  uint64_t id = 0;
  // Closing tells a refused client at once, rather than leaving it queued.
  switch (context_.ledger->Admit(address.sin_addr.s_addr, fd.Get(), now, id)) {
    case ConnectionLedger::Verdict::kAdmitted:
      break;
    case ConnectionLedger::Verdict::kAddressFull:
      return context_.log->Event(peer + " refused: too many connections from " +
                                 peer.substr(0, peer.rfind(':')));
    case ConnectionLedger::Verdict::kFull:
      return context_.log->Event(peer + " refused: too many connections");
  }
  context_.accepted.fetch_add(1);
  // Dealt out in turn: the loop that wakes for the listening socket is
  // mostly the same one, and would otherwise serve nearly every client alone.
  const size_t loops = context_.loops.size();
  EventLoop* owner = loops < 2 ? this : context_.loops[context_.nextLoop.fetch_add(1) % loops];
  if (owner == this) return Adopt(std::move(fd), address, id, now);
  owner->Hand(std::move(fd), address, id);
}

void EventLoop::Hand(UniqueFd fd, const sockaddr_in& peer, uint64_t id) {
  {
    std::lock_guard lock(arrivalsMutex_);
    arrivals_.push_back({std::move(fd), peer, id});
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
  for (Arrival& a : arrivals) Adopt(std::move(a.fd), a.peer, a.id, now);
}

void EventLoop::Adopt(UniqueFd fd, const sockaddr_in& address, uint64_t id, Clock::time_point now) {
  const std::string peer = AddressText(address);
  TuneSocket(fd.Get());
  const int raw = fd.Get();
  Slot& slot = slots_[raw];
  slot.connection = std::make_unique<Connection>(std::move(fd), peer, context_.limits,
                                                 *context_.dispatcher, *context_.ledger, id, now);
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
  const ConnectionLedger::Ending ending = context_.ledger->Close(c.Id());
  const char* why = ending == ConnectionLedger::Ending::kEvictedSilent    ? kEvictedReason
                    : ending == ConnectionLedger::Ending::kEvictedIdle    ? kIdleEvictedReason
                    : ending == ConnectionLedger::Ending::kEvictedCrowded ? kCrowdedEvictedReason
                                                                          : reason.c_str();
  context_.log->Event(Format("%s closed: %s (%llu requests, %llu bytes sent)", c.Peer().c_str(),
                             why, static_cast<unsigned long long>(c.Requests()),
                             static_cast<unsigned long long>(c.BytesSent())));
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  slots_.erase(it);
  held_.store(static_cast<int>(slots_.size()));
  // A descriptor is free again: a client that found none may have it.
  if (acceptPaused_ && acceptForRoom_) ResumeAccepting();
}

void EventLoop::ResumeAccepting() {
  acceptPaused_ = false;
  Watch(context_.listenFd, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
}

void EventLoop::Sweep(Clock::time_point now) {
  if (acceptPaused_ && now >= acceptAgain_) ResumeAccepting();
  const ConnectionLimits& limits = context_.limits;
  const auto idle = IdleTimeoutAt(limits.idleTimeout, limits.idleFloor, context_.ledger->Open(),
                                  context_.ledger->Limit());
  std::vector<std::pair<int, std::string>> expired;
  for (const auto& [fd, slot] : slots_)
    if (now >= slot.connection->Deadline(idle))
      expired.emplace_back(fd, slot.connection->ExpiryReason(idle));
  for (const auto& [fd, reason] : expired) Close(fd, reason);
}

// Without a free descriptor the pending client stays readable and a
// level-triggered loop would spin; rest instead.
void EventLoop::PauseAccepting(Clock::time_point now, Clock::duration rest) {
  if (acceptPaused_) return;
  acceptPaused_ = true;
  acceptForRoom_ = rest == kRoomRest;
  acceptAgain_ = now + rest;
  // The sweep that takes the listener back must not wait for a whole tick.
  nextSweep_ = std::min(nextSweep_, acceptAgain_);
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, context_.listenFd, nullptr);
}

}  // namespace qv::server
