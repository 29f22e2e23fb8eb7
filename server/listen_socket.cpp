/*
 * Opens the server's IPv4 listening descriptor, and reads a port or address back from socket
 * structures as host-order numbers and text.
 */
#include "server/listen_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/format.h"

namespace qv::server {

UniqueFd ListenOn(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw Exception(address + " is not an IPv4 address");
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int one = 1;
  // The chain stops at the first failure, so errno still tells of that call. SO_REUSEADDR must
  // precede bind: it lets a restarted server take the port while old connections linger in
  // TIME_WAIT.
  if (!fd.Valid() || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd.Get(), SOMAXCONN) != 0)
    throw Exception(Format("cannot listen on %s:%u: %s", address.c_str(), port,
                           SysErrorMessage(errno).c_str()));
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // After a bind to port 0 this gives the port the kernel chose; a result of 0 means the query
  // failed.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::string AddressText(const sockaddr_in& address) {
  // Stays "?" should the conversion fail.
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return Format("%s:%u", text, ntohs(address.sin_port));
}

}  // namespace qv::server
