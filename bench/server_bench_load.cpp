/*
 * Drives many connections from one thread and measures how fast a server answers them. The
 * constructor connects the clients and registers them with epoll; Round sends a check for each and
 * lets epoll_wait say whose socket has bytes for Receive. Receive is a state machine per client:
 * it collects the head, counts the body down and, when a check is complete, calls Start for the
 * download on the same connection. Round ends well once its count of unfinished clients reaches
 * zero.
 */
#include "server_bench_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/wire.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::bench {
namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr size_t kMaxHttpHead = 16 * 1024;
// 127.0.1.1 and up.
constexpr uint32_t kFirstSource = 0x7f000101;
constexpr int kSources = 250;

// The length field counts the command byte too: "big.bin" gives 8, for 12 bytes in all.
std::string QuorvaneRequest(uint8_t command, const std::string& text) {
  std::string out;
  wire::AppendBE32(out, static_cast<uint32_t>(text.size() + 1));
  out += static_cast<char>(command);
  return out + text;
}

std::string HttpRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

// One reply being read: the head first, then a body that is only counted.
struct LoadClients::Client {
  int fd = -1;
  bool checking = false;
  std::chrono::steady_clock::time_point started;
  std::string head;
  bool inBody = false;
  uint64_t bodyLeft = 0;
};

LoadClients::LoadClients(const LoadTarget& target, int clients)
    : target_(target), epoll_(::epoll_create1(EPOLL_CLOEXEC)), buffer_(kBufferSize) {
  for (int i = 0; i < clients; ++i) {
    auto c = std::make_unique<Client>();
    c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Updaters come from many hosts: each client from a loopback address of
    // its own, so the server's cap per address sees what it would in the field.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kFirstSource + static_cast<uint32_t>(i % kSources));
    // The port is picked at connect, for the whole address pair.
    const int one = 1;
    ::setsockopt(c->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    ::bind(c->fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(target.port);
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      const std::string why = std::strerror(errno);
      ::close(c->fd);
      throw std::runtime_error("cannot connect to port " + std::to_string(target.port) + ": " +
                               why);
    }
    ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event ev{};
    // Level-triggered: bytes that one recv leaves behind are reported again, so Receive need not
    // drain the socket.
    ev.events = EPOLLIN;
    // Epoll keeps this plain pointer. It stays valid because the Client lives on the heap and does
    // not move when clients_ grows.
    ev.data.ptr = c.get();
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
    clients_.push_back(std::move(c));
  }
}

LoadClients::~LoadClients() {
  for (auto& c : clients_) ::close(c->fd);
  ::close(epoll_);
}

// The client's previous reply must have been read to its end, or its remaining bytes would be
// taken for the new head.
bool LoadClients::Start(Client& c, bool check) {
  c.checking = check;
  c.started = std::chrono::steady_clock::now();
  c.head.clear();
  c.inBody = false;
  c.bodyLeft = 0;
  std::string request;
  if (target_.protocol == Protocol::kQuorvane)
    request = check ? QuorvaneRequest(cmdCheck, "") : QuorvaneRequest(cmdGetFile, target_.file);
  else
    request = HttpRequest(check ? target_.manifest : target_.file);
  // A request is far below the socket buffer: one blocking write takes it.
  return ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
}

// Takes what the socket holds; false on a broken reply. Counts a finished
// exchange and starts the client's next one.
bool LoadClients::Receive(Client& c, RoundResult& result, int& pending) {
  // The sockets are blocking, so MSG_DONTWAIT keeps one client from holding up the rest. They can
  // share buffer_ because nothing in it is needed after this call.
  const ssize_t got = ::recv(c.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) return false;
  result.bytes += static_cast<uint64_t>(got);
  size_t used = 0;
  if (!c.inBody) {
    const size_t before = c.head.size();
    c.head.append(buffer_.data(), static_cast<size_t>(got));
    size_t headSize = 0;
    if (target_.protocol == Protocol::kQuorvane) {
      if (c.head.size() < 5) return true;
      const auto status = static_cast<uint8_t>(c.head[0]);
      if (status != (c.checking ? wire::kCheckOk : wire::kFileOk)) return false;
      headSize = 5;
      c.bodyLeft = wire::ReadBE32(c.head.data() + 1);
    } else {
      const size_t end = c.head.find("\r\n\r\n");
      if (end == std::string::npos) return c.head.size() < kMaxHttpHead;
      if (c.head.compare(0, 12, "HTTP/1.1 200") != 0) return false;
      const size_t cl = c.head.find("Content-Length: ");
      // The length must stand before the blank line; a match further on is body data.
      if (cl == std::string::npos || cl > end) return false;
      headSize = end + 4;
      c.bodyLeft = std::strtoull(c.head.c_str() + cl + 16, nullptr, 10);
    }
    c.inBody = true;
    // Only the part of the head that came with this read. If 3 of 5 head bytes were there before
    // and 102 bytes arrive, used is 2 and 100 belong to the body.
    used = headSize - before;
  }
  const uint64_t body = static_cast<uint64_t>(got) - used;
  if (body > c.bodyLeft) return false;  // more than one reply: no such client here
  c.bodyLeft -= body;
  if (c.bodyLeft > 0) return true;
  ++result.requests;
  if (c.checking) {
    const auto took = std::chrono::steady_clock::now() - c.started;
    checkMicros_.push_back(
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    // pending stays as it is, since the client still owes its download.
    return Start(c, false);
  }
  --pending;
  return true;
}

// An error leaves replies half read, so the connections cannot serve another Round after it;
// CheckAndDownload stops at the first one.
RoundResult LoadClients::Round(std::chrono::seconds limit) {
  RoundResult result;
  int pending = static_cast<int>(clients_.size());
  for (auto& c : clients_)
    if (!Start(*c, true)) return {"a request could not be sent", 0, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  epoll_event events[256];
  while (pending > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {"time limit reached", result.bytes, result.requests};
    // An interrupted wait returns -1, which skips the loop below and waits again for the time
    // left. More than 256 ready sockets are taken over several turns.
    const int n = ::epoll_wait(epoll_, events, 256, static_cast<int>(left.count()));
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Client*>(events[i].data.ptr);
      if (!Receive(*c, result, pending)) return {"a reply broke off or was malformed", 0, 0};
    }
  }
  return result;
}

}  // namespace qv::bench
