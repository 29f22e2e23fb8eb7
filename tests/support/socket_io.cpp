/*
 * Gives test peers the few loopback socket steps they share: writing a whole buffer, finding a
 * port and connecting.
 */
#include "support/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv::test {

void SendAll(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the test process.
    const ssize_t sent = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    off += static_cast<size_t>(sent);
  }
}

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so bind lets the kernel choose the port and getsockname reads it back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

bool ConnectLoopback(int fd, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace qv::test
