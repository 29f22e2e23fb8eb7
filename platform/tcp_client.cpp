#include "platform/tcp_client.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/socket_calls.h"

namespace qv {
namespace {

std::string SocketErrorText(int err) {
  return Format("Socket Error # %d\r\n%s", err, SysErrorMessage(err).c_str());
}

// Big chunks skip the input buffer to save a copy; small reads go through it.
constexpr size_t kDirectReadMin = 4096;

}  // namespace

TcpClient::TcpClient() : in_(kRecvBufferSize) { stopEvent_ = sock::OpenStopEvent(); }

TcpClient::~TcpClient() {
  if (open_.load()) sock::ShutdownSend(fd_.load());
  ReleaseSocket();
  if (stopEvent_ != -1) sock::CloseStopEvent(stopEvent_);
}

// The only place a socket is closed: by the thread that owns the client, when
// no other thread can still be reading or writing it.
void TcpClient::ReleaseSocket() {
  const SocketHandle fd = fd_.exchange(sock::kNoSocket);
  if (fd != sock::kNoSocket) sock::Close(fd);
  open_.store(false);
  inPos_ = inLen_ = 0;
}

void TcpClient::Connect() {
  if (Connected()) throw ESocketError("Already connected.");
  ReleaseSocket();
  if (stopped_.load()) throw ESocketError(SocketErrorText(sock::kCanceled));
  if (Port < 0 || Port > 65535) throw ESocketError(SocketErrorText(sock::kInvalidArgument));
  uint32_t addr = 0;
  if (!sock::Resolve(Host, addr)) throw ESocketError(SocketErrorText(sock::kHostUnreachable));
  int err = 0;
  const SocketHandle fd = sock::OpenStream(err);
  if (fd == sock::kNoSocket) throw ESocketError(SocketErrorText(err));
  // Published before connecting, so a failure leaves it for the next Connect
  // or the destructor to close, never while Stop may be shutting it down.
  fd_.store(fd);
  err = sock::BeginConnect(fd, addr, static_cast<uint16_t>(Port));
  if (err == sock::kPending)
    AwaitConnected(fd);
  else if (err != 0)
    throw ESocketError(SocketErrorText(err));
  if (stopped_.load()) throw ESocketError(SocketErrorText(sock::kCanceled));
  // Reads and writes block, their waits limited by SysPoll; requests leave
  // as two writes, and the second must not wait for the peer's delayed
  // acknowledgement of the first.
  sock::PrepareForTransfer(fd);
  open_.store(true);
}

void TcpClient::AwaitConnected(SocketHandle fd) {
  int err = sock::AwaitConnect(fd, stopEvent_);
  if (stopped_.load()) err = sock::kCanceled;
  if (err != 0) throw ESocketError(SocketErrorText(err));
}

void TcpClient::Adopt(SocketHandle fd) {
  ReleaseSocket();
  fd_.store(fd);
  open_.store(true);
}

bool TcpClient::Connected() const { return open_.load() && fd_.load() != sock::kNoSocket; }

bool TcpClient::PeerClosed() {
  if (!Connected()) return true;
  if (inPos_ < inLen_) return false;
  const SocketHandle fd = fd_.load();
  int ready;
  do {
    ready = SysPoll(fd, 0);
  } while (ready < 0 && sock::Interrupted(sock::LastError()));
  if (ready <= 0) return false;
  const long got = SysRecv(fd, in_.data(), in_.size());
  if (got > 0) {
    inPos_ = 0;
    inLen_ = static_cast<size_t>(got);
    return false;
  }
  if (got < 0 && sock::Interrupted(sock::LastError())) return false;
  Disconnect();
  return true;
}

void TcpClient::Disconnect() {
  const SocketHandle fd = fd_.load();
  if (fd != sock::kNoSocket) sock::ShutdownBoth(fd);
  open_.store(false);
}

void TcpClient::Stop() {
  stopped_.store(true);
  if (stopEvent_ != -1) sock::SetStopEvent(stopEvent_);
  Disconnect();
}

void TcpClient::Fail(int err) {
  Disconnect();
  if (err == 0) throw EConnClosedGracefully();
  throw ESocketError(SocketErrorText(err));
}

long TcpClient::SysSend(SocketHandle fd, const void* data, size_t n) {
  return sock::Send(fd, data, n);
}

long TcpClient::SysRecv(SocketHandle fd, void* data, size_t n) { return sock::Recv(fd, data, n); }

int TcpClient::SysPoll(SocketHandle fd, int timeoutMs) { return sock::PollInput(fd, timeoutMs); }

std::chrono::steady_clock::time_point TcpClient::Now() const {
  return std::chrono::steady_clock::now();
}

TcpClient::Deadline::Deadline(TcpClient& client, int ms) : client_(client) {
  client_.deadline_ = client_.Now() + std::chrono::milliseconds(ms);
}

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
  if (!Connected()) Fail(sock::kNotConnected);
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const long sent = SysSend(fd_.load(), p, std::min(n, kSendBufferSize));
    if (sent < 0) {
      const int err = sock::LastError();
      if (sock::Interrupted(err)) continue;
      Fail(err);
    }
    p += sent;
    n -= static_cast<size_t>(sent);
  }
}

void TcpClient::Send(const std::string& bytes) { Write(bytes.data(), bytes.size()); }

size_t TcpClient::Receive(char* dst, size_t n) {
  const SocketHandle fd = fd_.load();
  if (fd == sock::kNoSocket) Fail(sock::kNotConnected);
  for (;;) {
    const int wait = WaitLimit();
    if (wait >= 0) {
      // A deadline already past lets nothing more in.
      const int ready = wait > 0 ? SysPoll(fd, wait) : 0;
      if (ready < 0 && sock::Interrupted(sock::LastError())) continue;
      if (ready == 0) {
        // The late reply could still arrive and be taken for the next one.
        Disconnect();
        throw EReadTimeout();
      }
    }
    const long got = SysRecv(fd, dst, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) Fail(0);
    const int err = sock::LastError();
    if (sock::Interrupted(err)) continue;
    Fail(err);
  }
}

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
  uint8_t b[4];
  ReadBuffer(b, sizeof b);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                              (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

std::string_view TcpClient::Peek() {
  if (inPos_ == inLen_) {
    inPos_ = 0;
    inLen_ = 0;
    inLen_ = Receive(in_.data(), in_.size());
  }
  return {in_.data() + inPos_, inLen_ - inPos_};
}

void TcpClient::Consume(size_t n) { inPos_ += std::min(n, inLen_ - inPos_); }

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
    const size_t take = std::min(left, kStep);
    const size_t at = out.size();
    out.resize(at + take);
    ReadBuffer(out.data() + at, take);
    left -= take;
  }
}

}  // namespace qv
