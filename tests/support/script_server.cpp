#include "support/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/socket_io.h"

namespace qv::test {

bool ScriptConn::Read(size_t n, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < n) {
    const size_t want = std::min(sizeof buf, n - out.size());
    const ssize_t got = ::recv(fd_, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    server_.Record(buf, static_cast<size_t>(got));
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

bool ScriptConn::ReadRequest(uint8_t& command, std::string& text) {
  std::string head;
  if (!Read(4, head)) return false;
  const uint32_t len = (static_cast<uint8_t>(head[0]) << 24) |
                       (static_cast<uint8_t>(head[1]) << 16) |
                       (static_cast<uint8_t>(head[2]) << 8) | static_cast<uint8_t>(head[3]);
  if (len == 0 || len > (1u << 20)) return false;
  std::string body;
  if (!Read(len, body)) return false;
  command = static_cast<uint8_t>(body[0]);
  text = body.substr(1);
  return true;
}

void ScriptConn::Send(const std::string& bytes) { SendAll(fd_, bytes); }

void ScriptConn::SendSlowly(const std::string& bytes) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (char c : bytes) {
    Send(std::string(1, c));
    ::usleep(200);
  }
}

void ScriptConn::Close() { ::shutdown(fd_, SHUT_RDWR); }

void ScriptConn::Reset() {
  // With a zero linger time the close that follows the handler sends a reset.
  linger lg{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

void ScriptConn::WaitForClose() {
  char buf[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    server_.Record(buf, static_cast<size_t>(got));
  }
}

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof sa;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
  stopping_.store(true);
  ::shutdown(listenFd_, SHUT_RDWR);
  const int conn = connFd_.load();
  if (conn >= 0) ::shutdown(conn, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
}

void ScriptServer::Run() {
  while (!stopping_.load()) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    connFd_.store(fd);
    if (stopping_.load()) ::shutdown(fd, SHUT_RDWR);
    connections_.fetch_add(1);
    ScriptConn conn(*this, fd);
    handler_(conn);
    connFd_.store(-1);
    ::close(fd);
  }
}

void ScriptServer::Record(const char* data, size_t n) {
  std::lock_guard lock(mutex_);
  received_.append(data, n);
}

std::string ScriptServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string BE32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Built by appending: GCC 12 warns falsely on "char + string" chains.
std::string CheckReply(uint8_t status, const std::string& text, char finalByte) {
  std::string out(1, static_cast<char>(status));
  out += BE32(static_cast<int32_t>(text.size() + 1));
  out += text;
  out += finalByte;
  return out;
}

std::string FileReply(const std::string& body) {
  std::string out(1, '\x01');
  out += BE32(static_cast<int32_t>(body.size()));
  out += body;
  return out;
}

std::string BlockReply(uint8_t status, const std::string& bytes) {
  std::string out(1, static_cast<char>(status));
  out += BE32(static_cast<int32_t>(bytes.size()));
  out += bytes;
  return out;
}

std::string FailureReply(uint8_t status, const std::string& text) {
  return BlockReply(status, text);
}

std::string RequestFrame(uint8_t command, const std::string& text) {
  return BE32(static_cast<int32_t>(text.size() + 1)) + static_cast<char>(command) + text;
}

}  // namespace qv::test
