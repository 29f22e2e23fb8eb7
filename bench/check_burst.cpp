/*
 * Drives many non-blocking loopback connections from one thread with poll, timing each from just
 * before its connect until its whole reply is in. An Updater waits until it can write, sends its
 * check once, then gathers bytes until Step says it is over. Finished sockets stay open until the
 * end, when all are reset together.
 */
#include "check_burst.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/wire.h"

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Updater {
  int fd = -1;
  Clock::time_point started;
  bool sent = false;
  std::string in;  // the reply so far
  bool done = false;
};

int ConnectLater(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);  // EINPROGRESS
  return fd;
}

// Whether the reply is whole: status, length, that many bytes.
bool Whole(const std::string& in) {
  // The length starts at byte 1, so a length of 10 needs 15 bytes in all. The first test keeps the
  // read within a short reply.
  return in.size() >= 5 && in.size() >= 5 + wire::ReadBE32(in.data() + 1);
}

// One turn for an updater poll found ready; false once it is over.
bool Step(Updater& u, short revents, BurstResult& result) {
  if (!u.sent && (revents & POLLOUT)) {
    const char check[] = {0, 0, 0, 1, 0};
    if (::send(u.fd, check, sizeof check, MSG_NOSIGNAL) == sizeof check) {
      u.sent = true;
      return true;
    }
    // A failed connect can also surface here, as a failed send.
    ++result.refused;
    return false;
  }
  char buf[16384];
  const ssize_t n = ::recv(u.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    ++result.refused;
    return false;
  }
  u.in.append(buf, static_cast<size_t>(n));
  if (!Whole(u.in)) return true;
  const bool ok = u.in[0] == wire::kCheckOk;
  // A whole reply with any other status counts as refused and adds no time.
  ok ? ++result.served : ++result.refused;
  if (ok)
    result.micros.push_back(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - u.started).count()));
  return false;
}

}  // namespace

BurstResult CheckBurst(uint16_t port, int count, std::chrono::seconds limit) {
  BurstResult result;
  std::vector<Updater> updaters(static_cast<size_t>(count));
  for (Updater& u : updaters) {
    u.started = Clock::now();
    u.fd = ConnectLater(port);
  }
  const auto deadline = Clock::now() + limit;
  int open = count;
  while (open > 0 && Clock::now() < deadline) {
    std::vector<pollfd> waits;
    std::vector<Updater*> who;
    // Built anew each turn without the finished updaters; waits[i] belongs to who[i].
    for (Updater& u : updaters) {
      if (u.done) continue;
      waits.push_back({u.fd, static_cast<short>(u.sent ? POLLIN : POLLOUT), 0});
      who.push_back(&u);
    }
    // The one-second timeout lets the loop look at the deadline even when no socket stirs.
    if (::poll(waits.data(), waits.size(), 1000) <= 0) continue;
    for (size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].revents == 0 || Step(*who[i], waits[i].revents, result)) continue;
      who[i]->done = true;
      --open;
    }
  }
  result.refused += open;  // no reply within the limit
  // Lingering for zero seconds makes close send a reset, so no local port is held in TIME_WAIT.
  const linger reset{1, 0};
  for (Updater& u : updaters) {
    ::setsockopt(u.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(u.fd);
  }
  return result;
}

}  // namespace qv::bench
