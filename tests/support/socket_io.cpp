#include "support/socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace qv::test {

void SendAll(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    off += static_cast<size_t>(sent);
  }
}

}  // namespace qv::test
