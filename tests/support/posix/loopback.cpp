/*
 * Implements the loopback test sockets with POSIX calls. The listener's constructor binds, listens
 * and reads back its port; Accept then hands out descriptors that the caller has to close.
 * Shutdown leaves the listening descriptor open, so a thread still in Accept does not meet a
 * reused number, and the destructor closes it.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qv::test {

LoopbackListener::LoopbackListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  // The port stays zero here, which lets the system pick a free one; getsockname below reads it
  // back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

TestSocket LoopbackListener::Accept() {
  for (;;) {
    const int fd = ::accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // A signal or a client that left before being accepted costs only that attempt; other errors,
    // such as the one after Shutdown, end the wait.
    if (errno != EINTR && errno != ECONNABORTED) return kNoSocket;
  }
}

void LoopbackListener::Shutdown() { ::shutdown(static_cast<int>(socket_), SHUT_RDWR); }

long ReceiveSome(TestSocket s, void* data, size_t n) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(s), data, n, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool SendEvery(TestSocket s, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a vanished peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent =
        ::send(static_cast<int>(s), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    off += static_cast<size_t>(sent);
  }
  return true;
}

void ShutdownBoth(TestSocket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void CloseSocket(TestSocket s) { ::close(static_cast<int>(s)); }

void SendAtOnce(TestSocket s) {
  const int one = 1;
  ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ResetOnClose(TestSocket s) {
  linger lg{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

void PauseBriefly() { ::usleep(200); }

}  // namespace qv::test
