/*
 * Serves a folder over HTTP/1.1 on a loopback port and, on demand, misbehaves in one chosen way.
 * An accept thread gives each connection its own thread, which cuts request heads out of the input
 * and hands each to an Exchange; that asks which fault applies, sends the reply and says whether
 * the connection may go on. planMutex_ guards the fault plan, its count and the log, connsMutex_
 * the connections. Stop() sets a flag, shuts the sockets down to wake blocked calls, and joins the
 * threads before their descriptors are closed.
 */
#include "support/fault_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "support/http_request.h"

namespace qv::test {
namespace {

constexpr size_t kMaxHead = 64 << 10;
constexpr size_t kBuffer = 64 << 10;
constexpr int kSlowLineMs = 50;
// Sizes the chunked fault cycles through: tiny, odd, around a buffer.
constexpr uint64_t kChunkSizes[] = {1, 13, 4096, kBuffer + 7, 300, 3 * kBuffer};

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Unknown";
  }
}

// A relative name that stays inside the folder: no empty, "." or ".." part.
bool SafeRelative(const std::string& rel) {
  if (rel.empty() || rel.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = rel.find('/', start);
    // At the last part end is npos, and substr cuts the huge count to what remains. A trailing
    // slash, as in "a/", leaves an empty last part and is refused.
    const std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// A regular file of the folder, never through a link at its last part.
int OpenServed(const std::string& folder, const std::string& rel, uint64_t& size) {
  if (!SafeRelative(rel)) return -1;
  const int fd = ::open((folder + rel).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

// One request on one connection, answered rightly or with the fault; false
// when the connection must end after it.
class FaultHttpServer::Exchange {
 public:
  Exchange(FaultHttpServer& server, int fd, const HttpRequest& request)
      : server_(server), fd_(fd), request_(request) {}
  ~Exchange() {
    if (file_ >= 0) ::close(file_);
  }

  bool Answer();
  int Status() const { return status_; }
  bool Faulted() const { return fault_ != HttpFault::None; }

 private:
  bool Respond(int status, const std::string& headers, const std::string& body = "");
  bool SendFile(const std::string& relative);
  bool SendBody(uint64_t offset, uint64_t length);
  bool SendChunked(uint64_t offset, uint64_t length);
  bool SendEndlessHead();
  /// Waits, discarding input, until the peer goes or the server stops.
  void WaitForPeer();
  bool Send(std::string_view bytes);
  std::string Connection() const;

  FaultHttpServer& server_;
  int fd_;
  const HttpRequest& request_;
  FaultPlan plan_;
  HttpFault fault_ = HttpFault::None;
  bool keepAlive_ = true;
  int status_ = 0;
  int file_ = -1;
};

bool FaultHttpServer::Exchange::Send(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would by
    // default end the whole process. One call may take only part of the bytes, so the loop sends
    // the rest.
    const ssize_t sent = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    off += static_cast<size_t>(sent);
    server_.bytesSent_.fetch_add(static_cast<uint64_t>(sent));
  }
  return true;
}

std::string FaultHttpServer::Exchange::Connection() const {
  return keepAlive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
}

bool FaultHttpServer::Exchange::Respond(int status, const std::string& headers,
                                        const std::string& body) {
  status_ = status;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" +
                     headers + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                     Connection() + "\r\n";
  // A HEAD reply keeps the Content-Length of the body it leaves out. The result is false when the
  // send failed or the connection is to close.
  return Send(head + (request_.method == "HEAD" ? "" : body)) && keepAlive_;
}

bool FaultHttpServer::Exchange::Answer() {
  keepAlive_ = request_.keepAlive;
  const bool underBase = request_.path.rfind(server_.base_, 0) == 0;
  const bool underOther = request_.path.rfind(server_.otherBase_, 0) == 0;
  if (!underBase && !underOther) return Respond(404, "", "not found\n");
  const std::string rel =
      request_.path.substr((underBase ? server_.base_ : server_.otherBase_).size());
  // Only paths under base_ can meet a fault. The other base serves the same folder without one, so
  // a client that follows the Redirect fault finds its file there.
  if (underBase) fault_ = server_.FaultFor(rel, plan_);
  if (request_.method != "GET" && request_.method != "HEAD")
    return Respond(405, "Allow: GET, HEAD\r\n");
  if (fault_ == HttpFault::CloseAfterEach) keepAlive_ = false;
  switch (fault_) {
    case HttpFault::Redirect:
      return Respond(302, "Location: " + server_.OtherUrl() + rel + "\r\n");
    // The target is the address just asked for, so a client that follows it meets the same fault
    // again for as long as the plan applies.
    case HttpFault::RedirectLoop:
      return Respond(302, "Location: http://127.0.0.1:" + std::to_string(server_.port_) +
                              request_.path + "\r\n");
    case HttpFault::EndlessHeader:
      return SendEndlessHead();
    case HttpFault::NotFound:
      return Respond(404, "", "not found\n");
    default:
      return SendFile(rel);
  }
}

bool FaultHttpServer::Exchange::SendFile(const std::string& relative) {
  uint64_t size = 0;
  file_ = OpenServed(server_.folder_, relative, size);
  if (file_ < 0) return Respond(404, "", "not found\n");
  RangeAnswer answer;
  if (!request_.range.empty() && fault_ != HttpFault::WholeForRange)
    answer = AnswerRange(request_.range, size);
  // Built by appending: GCC 12 warns falsely on "literal + string" chains.
  std::string total = "/";
  total += std::to_string(size);
  total += "\r\n";
  if (answer.kind == RangeAnswer::Kind::Unsatisfiable)
    return Respond(416, "Content-Range: bytes *" + total);
  const bool part = answer.kind == RangeAnswer::Kind::Part;
  // The last position is inclusive. For an empty file size - 1 wraps round, which is why length is
  // set to 0 separately and nothing is read.
  const ByteRange range = part ? answer.range : ByteRange{0, size - 1};
  const uint64_t length = size == 0 ? 0 : range.Length();
  status_ = part ? 206 : 200;
  std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + Reason(status_) +
                     "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
  if (part) {
    // Without a given shift the range moves by its own length: 1000-200999 is announced as
    // 201000-400999, while the body sent is still the one asked for.
    const uint64_t shift =
        fault_ == HttpFault::WrongContentRange ? (plan_.shiftBytes ? plan_.shiftBytes : length) : 0;
    head += "Content-Range: bytes " + std::to_string(range.first + shift) + "-" +
            std::to_string(range.last + shift) + total;
  }
  const bool chunked = fault_ == HttpFault::Chunked;
  head += chunked ? "Transfer-Encoding: chunked\r\n"
                  : "Content-Length: " + std::to_string(length) + "\r\n";
  if (!Send(head + Connection() + "\r\n")) return false;
  if (request_.method == "HEAD") return keepAlive_;
  if (chunked) return SendChunked(range.first, length) && keepAlive_;
  if (fault_ == HttpFault::CutBody || fault_ == HttpFault::StallMidBody) {
    // The head has already promised the full length; only a fraction follows, rounded down, so
    // 200000 bytes at 0.25 stop after 50000. Returning false then ends the connection, at once for
    // CutBody, and for StallMidBody when the peer has gone or the server stops.
    SendBody(range.first, static_cast<uint64_t>(static_cast<double>(length) * plan_.cutFraction));
    if (fault_ == HttpFault::StallMidBody) WaitForPeer();
    return false;
  }
  return SendBody(range.first, length) && keepAlive_;
}

bool FaultHttpServer::Exchange::SendBody(uint64_t offset, uint64_t length) {
  std::string buf(kBuffer, '\0');
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, kBuffer));
    const ssize_t got = ::pread(file_, buf.data(), want, static_cast<off_t>(offset));
    // Zero means the file ended before the length announced. The connection is then ended, as the
    // reply cannot be completed.
    if (got <= 0) return false;
    if (!Send(std::string_view(buf.data(), static_cast<size_t>(got)))) return false;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
  return true;
}

// Sends a size line, the data and a line end for each chunk, with an extension on chunks 1, 4, 7
// and so on, counted from 0. 200000 bytes go out as 1, 13, 4096, 65543, 300 and the remaining
// 130047. A data chunk is never empty, since a size of 0 is what ends the body.
bool FaultHttpServer::Exchange::SendChunked(uint64_t offset, uint64_t length) {
  for (size_t i = 0; length > 0; ++i) {
    const uint64_t n = std::min(length, kChunkSizes[i % std::size(kChunkSizes)]);
    const std::string extension = i % 3 == 1 ? ";fixture=\"chunk\"" : "";
    if (!Send(Hex(n) + extension + "\r\n") || !SendBody(offset, n) || !Send("\r\n")) return false;
    offset += n;
    length -= n;
  }
  return Send("0\r\n\r\n");
}

bool FaultHttpServer::Exchange::SendEndlessHead() {
  status_ = 200;
  if (!Send("HTTP/1.1 200 OK\r\n")) return false;
  for (uint64_t i = 0; !server_.stopping_.load(); ++i) {
    // The poll is both the pause between two lines and the watch for a peer that closed, which
    // shows as a recv of 0 or less.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kSlowLineMs) > 0) {
      char buf[4096];
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) break;
    }
    if (!Send("X-Slow-" + std::to_string(i) + ": still coming\r\n")) break;
  }
  return false;
}

void FaultHttpServer::Exchange::WaitForPeer() {
  char buf[4096];
  while (!server_.stopping_.load()) {
    // Stop() shuts the socket down, which makes this blocking call return; setting the flag alone
    // would not wake it.
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

FaultHttpServer::FaultHttpServer(std::string folder, std::string basePath,
                                 std::string otherBasePath)
    : folder_(std::move(folder)), base_(std::move(basePath)), otherBase_(std::move(otherBasePath)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 1024) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  // The address was bound with port 0, so the system chose a free port, which is read back here.
  socklen_t len = sizeof sa;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FaultHttpServer::~FaultHttpServer() { Stop(); }

std::string FaultHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + base_;
}

std::string FaultHttpServer::OtherUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + otherBase_;
}

void FaultHttpServer::SetFault(FaultPlan plan) {
  std::lock_guard lock(planMutex_);
  plan_ = std::move(plan);
  // The count starts again with each plan, so ForFirst(1) means the first matching request after
  // this call; faulted_ keeps its total.
  matched_ = 0;
}

HttpFault FaultHttpServer::FaultFor(const std::string& relative, FaultPlan& plan) {
  std::lock_guard lock(planMutex_);
  plan = plan_;
  if (plan_.fault == HttpFault::None || relative.rfind(plan_.pathPrefix, 0) != 0) return {};
  // A negative firstRequests sets no limit. Requests outside the path prefix have returned above
  // and do not use it up.
  if (plan_.firstRequests >= 0 && matched_ >= plan_.firstRequests) return {};
  ++matched_;
  faulted_.fetch_add(1);
  return plan_.fault;
}

void FaultHttpServer::Record(FaultLogEntry entry) {
  std::lock_guard lock(planMutex_);
  log_.push_back(std::move(entry));
}

std::vector<FaultLogEntry> FaultHttpServer::Log() const {
  std::lock_guard lock(planMutex_);
  return log_;
}

void FaultHttpServer::AcceptLoop() {
  while (!stopping_.load()) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    connections_.fetch_add(1);
    std::lock_guard lock(connsMutex_);
    Reap();
    Connection& conn = conns_.emplace_back();
    conn.fd = fd;
    if (stopping_.load()) ::shutdown(fd, SHUT_RDWR);
    // The thread holds a reference to conn, so the container must leave an element where it is
    // while others are added or erased.
    conn.thread = std::thread([this, &conn] { Serve(conn); });
  }
}

void FaultHttpServer::Reap() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (!it->done.load()) {
      ++it;
      continue;
    }
    // Joined before the close, so the descriptor number cannot pass to another connection while
    // Serve still uses it. The caller holds connsMutex_.
    it->thread.join();
    ::close(it->fd);
    it = conns_.erase(it);
  }
}

void FaultHttpServer::Serve(Connection& conn) {
  std::string buffer;
  char buf[16384];
  bool open = true;
  while (open && !stopping_.load()) {
    // The input may hold part of a request or several. Bytes after the blank line stay in buffer
    // for the next round, and nothing more is received while a complete head is waiting.
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer.size() > kMaxHead) break;
      const ssize_t got = ::recv(conn.fd, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      buffer.append(buf, static_cast<size_t>(got));
      continue;
    }
    const auto request = ParseRequestHead(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    requests_.fetch_add(1);
    if (!request) break;
    Exchange exchange(*this, conn.fd, *request);
    open = exchange.Answer();
    // Logged after the answer, so a request whose reply stalls appears only once its connection is
    // done with, and a client can have its reply before the entry is there.
    Record({request->path, request->range, exchange.Status(), exchange.Faulted()});
  }
  ::shutdown(conn.fd, SHUT_RDWR);
  // The thread's last step, so a join after it is short. The shutdown above lets the peer see the
  // end now, while closing is left to Reap().
  conn.done.store(true);
}

void FaultHttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Once the accept thread has ended, no connection can be added behind the loops below.
  acceptThread_.join();
  ::close(listenFd_);
  std::lock_guard lock(connsMutex_);
  for (auto& conn : conns_) ::shutdown(conn.fd, SHUT_RDWR);
  // Marks threads still at work as done too, so that Reap() joins every one. Serve does not take
  // connsMutex_, so joining under this lock cannot deadlock.
  for (auto& conn : conns_) conn.done.store(true);
  Reap();
}

}  // namespace qv::test
