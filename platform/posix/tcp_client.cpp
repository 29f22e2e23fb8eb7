/*
 * Runs a blocking TCP client over IPv4 with timed reads, an input buffer and a way to be stopped
 * from another thread. Connect or Adopt installs the socket in fd_ and sets open_; writes go
 * straight to the socket, while reads end in Receive, which applies the time limits. Errors shut
 * the connection down and throw. Disconnect and Stop only shut the socket down; the descriptor is
 * closed in ReleaseSocket, when the client is reused or destroyed.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/format.h"

namespace qv {
namespace {

std::string SocketErrorText(int err) {
  return Format("Socket Error # %d\r\n%s", err, SysErrorMessage(err).c_str());
}

// Resolves host to an IPv4 address; a dotted address is taken as it is.
bool Resolve(const std::string& host, in_addr& out, int& err) {
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0 || list == nullptr) {
    // getaddrinfo has its own error codes, which are not errno values, so one errno value stands
    // for them all.
    err = EHOSTUNREACH;
    return false;
  }
  out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  ::freeaddrinfo(list);
  return true;
}

// Big chunks skip the input buffer to save a copy; small reads go through it.
constexpr size_t kDirectReadMin = 4096;

}  // namespace

TcpClient::TcpClient() : in_(kRecvBufferSize) {
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TcpClient::~TcpClient() {
  // Ending only the sending side first lets the peer read an orderly end.
  if (open_.load()) ::shutdown(fd_.load(), SHUT_WR);
  ReleaseSocket();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

void TcpClient::ReleaseSocket() {
  // The exchange hands the descriptor to one caller, so it is closed once even if this runs again.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  open_.store(false);
  // Leftover bytes of the old connection must not be read as part of the next one.
  inPos_ = inLen_ = 0;
}

void TcpClient::Connect() {
  if (Connected()) throw ESocketError("Already connected.");
  ReleaseSocket();
  // Stop is lasting: no method here clears stopped_, so each later Connect fails as well.
  if (stopped_.load()) throw ESocketError(SocketErrorText(ECANCELED));
  if (Port < 0 || Port > 65535) throw ESocketError(SocketErrorText(EINVAL));
  in_addr addr{};
  int err = 0;
  if (!Resolve(Host, addr, err)) throw ESocketError(SocketErrorText(err));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw ESocketError(SocketErrorText(errno));
  // Published before connecting, so a failure leaves it for the next Connect
  // or the destructor to close, never while Stop may be shutting it down.
  fd_.store(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(Port));
  sa.sin_addr = addr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) throw ESocketError(SocketErrorText(errno));
    AwaitConnected(fd);
  }
  // Catches a Stop that came while connecting, also when connect succeeded at once and nothing was
  // awaited.
  if (stopped_.load()) throw ESocketError(SocketErrorText(ECANCELED));
  // Reads and writes block; their waits are limited by poll.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Requests leave as two writes; without this the second would wait for
  // the peer's delayed acknowledgement of the first.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  open_.store(true);
}

void TcpClient::AwaitConnected(SocketHandle fd) {
  pollfd waits[2] = {{static_cast<int>(fd), POLLOUT, 0}, {static_cast<int>(stopEvent_), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(waits, stopEvent_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw ESocketError(SocketErrorText(errno));
    if (waits[1].revents != 0 || stopped_.load()) throw ESocketError(SocketErrorText(ECANCELED));
    if (waits[0].revents != 0) break;
  }
  // The socket becomes ready on failure as well as success; SO_ERROR holds the outcome, 0 meaning
  // connected.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) throw ESocketError(SocketErrorText(err));
}

// Takes over a connected socket and will close it. No options are set here, so it must already be
// in blocking mode, or a read without a time limit could fail with EAGAIN.
void TcpClient::Adopt(SocketHandle fd) {
  ReleaseSocket();
  fd_.store(fd);
  open_.store(true);
}

bool TcpClient::Connected() const { return open_.load() && fd_.load() >= 0; }

bool TcpClient::PeerClosed() {
  if (!Connected()) return true;
  // Unread buffered bytes count as an open connection, even if the peer has since gone.
  if (inPos_ < inLen_) return false;
  const int fd = fd_.load();
  int ready;
  do {
    ready = SysPoll(fd, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // Readable can mean data or the end, and only a read tells which. Data goes into the empty
  // buffer, so the next read still gets it.
  const long got = SysRecv(fd, in_.data(), in_.size());
  if (got > 0) {
    inPos_ = 0;
    inLen_ = static_cast<size_t>(got);
    return false;
  }
  if (got < 0 && errno == EINTR) return false;
  Disconnect();
  return true;
}

void TcpClient::Disconnect() {
  const int fd = fd_.load();
  // shutdown wakes a thread blocked on the socket but keeps the descriptor number taken, so that
  // thread cannot end up using an unrelated file.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  open_.store(false);
}

void TcpClient::Stop() {
  // Set before the event and the shutdown, so a thread they wake already sees the stop.
  stopped_.store(true);
  if (stopEvent_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopEvent_, &one, sizeof one);
  }
  Disconnect();
}

// Never returns. Zero stands for the peer's orderly end, which has its own exception.
void TcpClient::Fail(int err) {
  Disconnect();
  if (err == 0) throw EConnClosedGracefully();
  throw ESocketError(SocketErrorText(err));
}

long TcpClient::SysSend(SocketHandle fd, const void* data, size_t n) {
  // With MSG_NOSIGNAL a vanished peer gives EPIPE instead of a signal that would end the process.
  return ::send(fd, data, n, MSG_NOSIGNAL);
}

long TcpClient::SysRecv(SocketHandle fd, void* data, size_t n) { return ::recv(fd, data, n, 0); }

int TcpClient::SysPoll(SocketHandle fd, int timeoutMs) {
  pollfd pfd{static_cast<int>(fd), POLLIN, 0};
  return ::poll(&pfd, 1, timeoutMs);
}

std::chrono::steady_clock::time_point TcpClient::Now() const {
  return std::chrono::steady_clock::now();
}

TcpClient::Deadline::Deadline(TcpClient& client, int ms) : client_(client) {
  // An absolute end shared by all reads while it is set, whereas ReadTimeout starts afresh with
  // each wait.
  client_.deadline_ = client_.Now() + std::chrono::milliseconds(ms);
}

// Gives the shorter of the two limits in milliseconds, -1 for no limit and 0 for a deadline
// already past. With ReadTimeout 5000 and 1200.3 ms left it returns 1201. Rounding up keeps the
// last fraction of a millisecond from counting as past.
int TcpClient::WaitLimit() const {
  int wait = ReadTimeout > 0 ? ReadTimeout : -1;
  if (deadline_) {
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Now()).count();
    if (left <= 0) return 0;
    if (wait < 0 || left < wait) wait = static_cast<int>(left);
  }
  return wait;
}

void TcpClient::Write(const void* data, size_t n) {
  if (!Connected()) Fail(ENOTCONN);
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // send may take only part of the data, so the loop goes on from what was accepted. Neither
    // ReadTimeout nor the deadline limits writes.
    const long sent = SysSend(fd_.load(), p, std::min(n, kSendBufferSize));
    if (sent < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    p += sent;
    n -= static_cast<size_t>(sent);
  }
}

void TcpClient::Send(const std::string& bytes) { Write(bytes.data(), bytes.size()); }

// Returns between 1 and n bytes or throws. n must not be 0, since recv would then return 0 and be
// taken for a closed connection.
size_t TcpClient::Receive(char* dst, size_t n) {
  const int fd = fd_.load();
  if (fd < 0) Fail(ENOTCONN);
  for (;;) {
    const int wait = WaitLimit();
    // With no limit the poll is skipped and recv itself blocks until data, the end or a shutdown.
    if (wait >= 0) {
      // A deadline already past lets nothing more in.
      const int ready = wait > 0 ? SysPoll(fd, wait) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        // The late reply could still arrive and be taken for the next one.
        Disconnect();
        throw EReadTimeout();
      }
    }
    const long got = SysRecv(fd, dst, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) Fail(0);
    if (errno == EINTR) continue;
    Fail(errno);
  }
}

// Fills dst completely or throws. With 10 bytes buffered, a request for 5000 copies those 10 and
// receives the other 4990 straight into dst; a request for 100 copies 10 and refills the buffer
// for the rest. The buffer is emptied first, which keeps the bytes in order.
void TcpClient::ReadBuffer(void* dst, size_t n) {
  char* out = static_cast<char*>(dst);
  while (n > 0) {
    if (inPos_ < inLen_) {
      const size_t take = std::min(n, inLen_ - inPos_);
      std::memcpy(out, in_.data() + inPos_, take);
      inPos_ += take;
      out += take;
      n -= take;
    } else if (n >= kDirectReadMin) {
      const size_t got = Receive(out, n);
      out += got;
      n -= got;
    } else {
      inPos_ = 0;
      inLen_ = Receive(in_.data(), in_.size());
    }
  }
}

uint8_t TcpClient::ReadByte() {
  uint8_t b = 0;
  ReadBuffer(&b, 1);
  return b;
}

int32_t TcpClient::ReadInteger() {
  uint32_t v = 0;
  ReadBuffer(&v, sizeof v);
  // The wire order is big-endian: bytes 00 00 01 02 give 258.
  return static_cast<int32_t>(ntohl(v));
}

std::string_view TcpClient::Peek() {
  if (inPos_ == inLen_) {
    // Cleared before Receive, which may throw, so that old bytes do not count as unread
    // afterwards.
    inPos_ = 0;
    inLen_ = 0;
    inLen_ = Receive(in_.data(), in_.size());
  }
  // The view points into in_ and holds only until the next read that refills it.
  return {in_.data() + inPos_, inLen_ - inPos_};
}

// Limited to what is buffered, so inPos_ never passes inLen_.
void TcpClient::Consume(size_t n) { inPos_ += std::min(n, inLen_ - inPos_); }

// Reads a four-byte length and then that many bytes. A rejected length leaves out untouched, and a
// zero length empties it.
void TcpClient::ReadBlock(std::string& out, size_t limit) {
  const int32_t len = ReadInteger();
  if (len < 0 || static_cast<size_t>(len) > limit) {
    // The stream cannot be followed any further.
    Disconnect();
    throw ESocketError(Format("Invalid block length %d", len));
  }
  out.clear();
  // Grow only as bytes arrive: an announced length is no promise.
  constexpr size_t kStep = 65536;
  size_t left = static_cast<size_t>(len);
  while (left > 0) {
    // A length of 150000 is read in steps of 65536, 65536 and 18928.
    const size_t take = std::min(left, kStep);
    const size_t at = out.size();
    out.resize(at + take);
    ReadBuffer(out.data() + at, take);
    left -= take;
  }
}

}  // namespace qv
