/*
 * Implements the loopback socket calls for POSIX as free functions over plain descriptors, which
 * the caller owns and closes. Listen yields a port that StartConnect can reach, and StopListening
 * ends an Accept blocked in another thread. Receive and SendAll retry calls cut short by a signal,
 * so callers see only data, the end or a real error.
 */
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv::test::net {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

}  // namespace

Socket Listen(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Loopback(0);
  socklen_t len = sizeof sa;
  // The steps run in order and stop at the first failure. Port 0 asks for a free port, so
  // getsockname must follow bind to learn which one it was.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // A failure after socket succeeded must not leak the descriptor; port is left untouched.
    if (fd >= 0) ::close(fd);
    return kNoSocket;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

Socket Accept(Socket listener) {
  for (;;) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != ECONNABORTED) return kNoSocket;
  }
}

void StopListening(Socket listener) { ::shutdown(static_cast<int>(listener), SHUT_RDWR); }

Socket StartConnect(int port) {
  // Non-blocking, so connect returns at once with the handshake possibly still under way; its
  // result is not looked at, and later calls on this descriptor do not block either.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_in sa = Loopback(port);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return fd;
}

long Receive(Socket s, char* data, size_t n) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(s), data, n, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void SendAll(Socket s, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t sent =
        ::send(static_cast<int>(s), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    // The system may take only part of the bytes, so the next round goes on from the new offset.
    off += static_cast<size_t>(sent);
  }
}

bool WaitReadable(Socket s, int ms) {
  pollfd pfd{static_cast<int>(s), POLLIN, 0};
  // An end or an error on the socket counts as readable too; a timeout gives 0 and an interrupted
  // poll -1, both reported as false.
  return ::poll(&pfd, 1, ms) > 0;
}

void NoDelay(Socket s) {
  const int one = 1;
  ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Shutdown(Socket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void ShutdownSend(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

void ResetOnClose(Socket s) {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

bool ClosesWithReset() { return true; }

void Close(Socket s) { ::close(static_cast<int>(s)); }

void LeaveInterruptedError() { errno = EINTR; }

}  // namespace qv::test::net
