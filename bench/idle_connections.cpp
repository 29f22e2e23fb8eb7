/*
 * Opens TCP connections to a loopback server, has each complete one small exchange, then holds
 * them open until the object dies. The constructor works in waves through OpenWave, which connects
 * and sends for a whole wave before reading any reply, so up to 32 connections wait on the server
 * together. One deadline covers the replies of all waves, and fds_ owns the descriptors from
 * Connect until they are closed.
 */
#include "idle_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "common/wire.h"

namespace qv::bench {
namespace {

// In flight at once: half the server's default cap per address.
constexpr int kWave = 32;

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = std::to_string(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("idle connection: cannot connect (errno " + why + ")");
  }
  return fd;
}

// Exactly n bytes, or false when the connection ends or the deadline passes.
bool ReadExactly(int fd, char* out, size_t n, std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    // Worked out again on each pass, so a peer that trickles bytes cannot stretch the wait; less
    // than a whole millisecond truncates to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The check reply: status 0, length, that many bytes, skipped through a
// small buffer.
bool ReadCheckReply(int fd, std::chrono::steady_clock::time_point deadline) {
  char head[5];
  if (!ReadExactly(fd, head, sizeof head, deadline) || head[0] != wire::kCheckOk) return false;
  uint32_t left = wire::ReadBE32(head + 1);
  char skip[4096];
  // A length of 10000 is skipped as 4096, 4096 and 1808 bytes, so nothing of the reply stays
  // unread on the idle connection.
  while (left > 0) {
    const size_t n = std::min<size_t>(left, sizeof skip);
    if (!ReadExactly(fd, skip, n, deadline)) return false;
    left -= static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

void RaiseOwnDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

IdleConnections::IdleConnections(uint16_t port, int count, std::chrono::seconds limit)
    : port_(port) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // With the room reserved, push_back has no need to allocate, so a descriptor just opened cannot
  // be lost to a failed allocation.
  fds_.reserve(static_cast<size_t>(count));
  try {
    // A count of 70 opens waves of 32, 32 and 6.
    for (int done = 0; done < count; done += kWave)
      OpenWave(std::min(kWave, count - done), deadline);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so what was opened so
    // far is closed here.
    for (int fd : fds_) ::close(fd);
    throw;
  }
}

void IdleConnections::OpenWave(int count, std::chrono::steady_clock::time_point deadline) {
  const size_t first = fds_.size();
  // A big-endian length of 1, then the one command byte 0.
  const char check[] = {0, 0, 0, 1, 0};
  for (int i = 0; i < count; ++i) {
    fds_.push_back(Connect(port_));
    if (::send(fds_.back(), check, sizeof check, MSG_NOSIGNAL) != sizeof check)
      throw std::runtime_error("idle connection: cannot send its check");
  }
  for (size_t i = first; i < fds_.size(); ++i)
    if (!ReadCheckReply(fds_[i], deadline))
      throw std::runtime_error("idle connection: no check reply (" + std::to_string(i) +
                               " connections open)");
}

IdleConnections::~IdleConnections() {
  // Linger on with a time of zero is what makes close send the reset.
  const linger reset{1, 0};
  for (int fd : fds_) {
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
}

}  // namespace qv::bench
