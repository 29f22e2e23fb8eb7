/*
 * Talks to the server over a blocking loopback socket, with a poll before each receive so that a
 * hung server fails a test instead of stalling it. Read collects an exact number of bytes, and the
 * two reply readers build on it, taking the lengths from the bytes already received. Both set the
 * status last, so a reply that is cut short keeps 0xff even if part of its block has arrived.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/wire.h"
#include "support/script_server.h"
#include "support/socket_io.h"

namespace qv::test {
namespace {

// Far above anything a loopback exchange needs; only a hang reaches it.
constexpr int kSafetyMs = 20000;

// An interrupted poll starts again with the full time. A closed or failed connection also counts
// as readable, and the recv that follows tells which it is.
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, kSafetyMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

RawClient::RawClient(uint16_t port, int receiveBuffer, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The size has to be set before connecting, because TCP agrees on its window scaling during the
  // handshake.
  if (receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  if (!ConnectLoopback(fd_, port)) {
    ::close(fd_);
    // Makes Connected() false and keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::Send(std::string_view bytes) { SendAll(fd_, bytes); }

bool RawClient::Read(size_t n, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < n) {
    // The time bound applies to each wait, not to the whole read.
    if (!WaitReadable(fd_)) return false;
    const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

RawClient::Reply RawClient::ReadReply() {
  Reply reply;
  std::string head;
  if (!Read(5, head)) return reply;
  const auto* u = reinterpret_cast<const unsigned char*>(head.data());
  const uint32_t length = static_cast<uint32_t>(u[1]) << 24 | static_cast<uint32_t>(u[2]) << 16 |
                          static_cast<uint32_t>(u[3]) << 8 | u[4];
  if (!Read(length, reply.block)) return reply;
  reply.status = u[0];
  return reply;
}

RawClient::RangesReply RawClient::ReadRangesReply() {
  RangesReply reply;
  std::string status;
  if (!Read(1, status)) return reply;
  // Any other status is followed by a four-byte length and a block, not by the two 64-bit numbers
  // of a served reply.
  if (status[0] != static_cast<char>(wire::kFileOk)) {
    std::string length;
    if (!Read(4, length) || !Read(wire::ReadBE32(length.data()), reply.bytes)) return reply;
    reply.status = static_cast<uint8_t>(status[0]);
    return reply;
  }
  std::string head;
  if (!Read(wire::kRangesReplyHeadSize, head)) return reply;
  reply.fileSize = wire::ReadBE64(head.data());
  if (!Read(wire::ReadBE64(head.data() + 8), reply.bytes)) return reply;
  reply.status = wire::kFileOk;
  return reply;
}

RawClient::Reply RawClient::Ask(uint8_t command, std::string_view text) {
  Send(RequestFrame(command, std::string(text)));
  return ReadReply();
}

bool RawClient::WaitForClose() {
  char buf[65536];
  for (;;) {
    if (!WaitReadable(fd_)) return false;
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset counts as a close too.
    if (got <= 0) return true;
  }
}

}  // namespace qv::test
