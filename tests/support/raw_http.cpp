/*
 * Speaks HTTP/1.1 over a raw loopback socket and keeps replies as they came. Read starts one
 * deadline for the whole reply, takes the head, then picks the body's framing: none, chunked, by
 * length or up to the close. Fill is the one place that receives; it appends to buffer_, from
 * which the other readers take bytes off the front. What is left there belongs to the next reply,
 * so replies on one connection must be read in order.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "support/socket_io.h"

namespace qv::test {
namespace {

// Bounds how much may pile up in buffer_ while a line end or the end of a head is still missing.
constexpr size_t kMaxHead = 1 << 20;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A chunk-size line: hex digits, optionally an extension after ';'.
std::optional<size_t> ChunkSize(std::string_view line) {
  // Without a ';' end is npos, and substr then gives the whole line.
  const size_t end = line.find(';');
  const std::string hex = Trim(line.substr(0, end));
  // Fifteen hex digits are at most 60 bits, so the conversion cannot overflow and adding 2 for the
  // CR LF cannot wrap.
  if (hex.empty() || hex.size() > 15) return std::nullopt;
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return static_cast<size_t>(std::strtoull(hex.c_str(), nullptr, 16));
}

}  // namespace

std::string HttpReply::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

RawHttp::RawHttp(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!ConnectLoopback(fd_, port)) {
    ::close(fd_);
    // With -1, Connected is false, Send and Fill do nothing and the destructor closes nothing.
    fd_ = -1;
  }
}

RawHttp::~RawHttp() {
  if (fd_ >= 0) ::close(fd_);
}

void RawHttp::StartClock() {
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
}

void RawHttp::Send(std::string_view bytes) {
  if (fd_ >= 0) SendAll(fd_, bytes);
}

HttpReply RawHttp::Get(const std::string& path, const std::string& extraHeaders) {
  Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
  return Read();
}

// Receives once, waiting no longer than what is left until deadline_, so a peer that trickles
// bytes cannot stretch the total. StartClock has to run before the first call of a read.
bool RawHttp::Fill() {
  if (fd_ < 0) return false;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          deadline_ - std::chrono::steady_clock::now())
                          .count();
    // This check also keeps a zero out of the timeval below, which would mean waiting without
    // limit.
    if (left <= 0) return false;
    // Seconds and the rest in microseconds: 2500000 left becomes 2 s and 500000 us.
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // EAGAIN or EWOULDBLOCK is the receive timeout running out, so the connection still counts
      // as open; an end or another error counts as closed.
      closed_ = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(got));
    return true;
  }
}

// Appends to out rather than replacing it. When the bytes do not arrive, out is unchanged and what
// did come stays in buffer_.
bool RawHttp::Take(size_t n, std::string& out) {
  while (buffer_.size() < n)
    if (!Fill()) return false;
  out.append(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

bool RawHttp::TakeLine(std::string& line) {
  size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos)
    if (buffer_.size() > kMaxHead || !Fill()) return false;
  line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return true;
}

bool RawHttp::ReadHead(HttpReply& reply) {
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (buffer_.size() > kMaxHead || !Fill()) return false;
  reply.head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  size_t pos = reply.head.find("\r\n");
  const std::string statusLine = reply.head.substr(0, pos);
  // "HTTP/1.1 200" is 12 characters long with the code at offset 9, where atoi reads it below.
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return false;
  // pos is at the CR LF before the next header line; npos means the last line was handled. A line
  // without a colon is skipped but stays in head.
  while (pos != std::string::npos) {
    const size_t start = pos + 2;
    pos = reply.head.find("\r\n", start);
    const std::string line = reply.head.substr(start, pos - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
      reply.headers[Lower(line.substr(0, colon))] = Trim(std::string_view(line).substr(colon + 1));
  }
  reply.status = std::atoi(statusLine.c_str() + 9);
  return true;
}

bool RawHttp::ReadChunked(HttpReply& reply) {
  for (;;) {
    std::string line;
    if (!TakeLine(line)) return false;
    // The size line goes into the body before it is checked, so a broken one can still be seen
    // there.
    reply.body += line + "\r\n";
    const auto size = ChunkSize(line);
    if (!size) return false;
    if (*size == 0) break;
    // The 2 extra bytes are the CR LF that closes a chunk's data; they are kept but not compared
    // here.
    if (!Take(*size + 2, reply.body)) return false;
  }
  // Trailer lines up to the blank one.
  for (;;) {
    std::string line;
    if (!TakeLine(line)) return false;
    reply.body += line + "\r\n";
    if (line.empty()) return true;
  }
}

HttpReply RawHttp::Read(bool headOnly) {
  StartClock();
  HttpReply reply;
  if (!ReadHead(reply)) {
    reply.status = 0;
    return reply;
  }
  // These replies end at the blank line whatever their headers say; waiting for a body would run
  // into the deadline.
  const bool noBody =
      headOnly || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (noBody) {
    reply.complete = true;
  } else if (Lower(reply.Header("transfer-encoding")) == "chunked") {
    reply.complete = ReadChunked(reply);
  } else if (const std::string length = reply.Header("content-length"); !length.empty()) {
    reply.complete = Take(std::strtoull(length.c_str(), nullptr, 10), reply.body);
    // A body cut short is still handed over with the bytes that came, and complete stays false.
    if (!reply.complete) reply.body += std::exchange(buffer_, {});
  } else {
    while (Fill()) {
    }
    reply.body = std::exchange(buffer_, {});
    reply.complete = true;
  }
  return reply;
}

bool RawHttp::PeerCloses() {
  if (fd_ < 0) return true;
  StartClock();
  // Bytes already buffered are dropped, and so is each new portion, so a long stream does not pile
  // up in memory.
  buffer_.clear();
  while (Fill()) buffer_.clear();
  return closed_;
}

// Strips the framing that Read keeps: "3\r\nabc\r\n0\r\n\r\n" gives "abc".
std::optional<std::string> Dechunk(std::string_view body) {
  std::string out;
  for (;;) {
    const size_t end = body.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const auto size = ChunkSize(body.substr(0, end));
    if (!size) return std::nullopt;
    body.remove_prefix(end + 2);
    if (*size == 0) break;
    if (body.size() < *size + 2 || body.substr(*size, 2) != "\r\n") return std::nullopt;
    out.append(body.substr(0, *size));
    body.remove_prefix(*size + 2);
  }
  // Trailers, then the blank line that ends the body.
  for (;;) {
    const size_t end = body.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    body.remove_prefix(end + 2);
    // The blank line must be the very end: bytes left after it make the framing count as broken.
    if (end == 0) return body.empty() ? std::optional(out) : std::nullopt;
  }
}

}  // namespace qv::test
