/*
 * Wraps the socket calls for IPv4 streams, keeping no state besides the handles passed in. A
 * connection goes through OpenStream, BeginConnect, AwaitConnect if that returned kPending, and
 * PrepareForTransfer before blocking transfers. The connect steps return their error number, while
 * Send, Recv and PollInput leave it in errno.
 */
#include "platform/socket_calls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv::sock {

const int kCanceled = ECANCELED;
const int kNotConnected = ENOTCONN;
const int kInvalidArgument = EINVAL;
const int kHostUnreachable = EHOSTUNREACH;

bool Resolve(const std::string& host, uint32_t& address) {
  in_addr addr{};
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    // Only the first address of the list is used; the hints limit it to IPv4, which makes the cast
    // valid.
    addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
  }
  address = addr.s_addr;
  return true;
}

SocketHandle OpenStream(int& err) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) err = errno;
  return fd < 0 ? kNoSocket : fd;
}

int BeginConnect(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // A non-blocking connect normally ends here with EINPROGRESS, and AwaitConnect then learns the
  // outcome.
  return errno == EINPROGRESS ? kPending : errno;
}

std::intptr_t OpenStopEvent() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SetStopEvent(std::intptr_t event) {
  // An eventfd takes writes of exactly eight bytes. AwaitConnect never reads the counter back, so
  // the event stays set for later waits too.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(event), &one, sizeof one);
}

void CloseStopEvent(std::intptr_t event) { ::close(static_cast<int>(event)); }

int AwaitConnect(SocketHandle s, std::intptr_t stopEvent) {
  pollfd waits[2] = {{static_cast<int>(s), POLLOUT, 0}, {static_cast<int>(stopEvent), POLLIN, 0}};
  for (;;) {
    // Without a stop event only the socket is polled, and waits[1].revents keeps its initial 0.
    const int ready = ::poll(waits, stopEvent >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    // Checked before the socket, so a stop wins when both are ready.
    if (waits[1].revents != 0) return kCanceled;
    if (waits[0].revents != 0) break;
  }
  // A failed connect also wakes the poll; SO_ERROR tells it from a successful one, which leaves 0.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

void PrepareForTransfer(SocketHandle s) {
  const int fd = static_cast<int>(s);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

long Send(SocketHandle s, const void* data, size_t n) {
  // A peer gone must be an error to report, not a SIGPIPE.
  return ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
}

long Recv(SocketHandle s, void* data, size_t n) { return ::recv(static_cast<int>(s), data, n, 0); }

int PollInput(SocketHandle s, int timeoutMs) {
  pollfd pfd{static_cast<int>(s), POLLIN, 0};
  // Returns 0 on timeout. A hangup or socket error counts as ready too, and the following Recv
  // reports it.
  return ::poll(&pfd, 1, timeoutMs);
}

void ShutdownBoth(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void ShutdownSend(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

void Close(SocketHandle s) { ::close(static_cast<int>(s)); }

// Call it right after the failure, before another call can overwrite errno.
int LastError() { return errno; }

bool Interrupted(int err) { return err == EINTR; }

}  // namespace qv::sock
