/*
 * Runs a scripted TCP server on one thread, serving connections one after another: Run accepts,
 * wraps the socket in a ScriptConn, calls the handler and closes the socket when it returns. What
 * ScriptConn receives goes through Record into a log shared under a mutex, so a test may read it
 * while the server runs. The helpers at the end build the framed replies and requests.
 */
#include "support/script_server.h"

#include <chrono>
#include <stdexcept>

#include "support/loopback_socket.h"

namespace qv::test {

bool ScriptConn::Read(size_t n, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < n) {
    // Never asks for more than is missing, so bytes of a following request stay in the socket for
    // the next Read.
    const size_t want = std::min(sizeof buf, n - out.size());
    const long got = net::Receive(fd_, buf, want);
    if (got <= 0) return false;
    server_.Record(buf, static_cast<size_t>(got));
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

bool ScriptConn::ReadRequest(uint8_t& command, std::string& text) {
  std::string head;
  if (!Read(4, head)) return false;
  // Big-endian: bytes 0, 0, 1, 2 give 258. The casts to uint8_t keep bytes above 127 from being
  // sign-extended.
  const uint32_t len = (static_cast<uint8_t>(head[0]) << 24) |
                       (static_cast<uint8_t>(head[1]) << 16) |
                       (static_cast<uint8_t>(head[2]) << 8) | static_cast<uint8_t>(head[3]);
  // The length counts the command byte, so 0 leaves no command to read; lengths above 1 MiB are
  // refused before anything is allocated.
  if (len == 0 || len > (1u << 20)) return false;
  std::string body;
  if (!Read(len, body)) return false;
  command = static_cast<uint8_t>(body[0]);
  text = body.substr(1);
  return true;
}

void ScriptConn::Send(const std::string& bytes) { net::SendAll(fd_, bytes); }

void ScriptConn::SendSlowly(const std::string& bytes) {
  // Without this the system could gather the single bytes into larger segments.
  net::NoDelay(fd_);
  for (char c : bytes) {
    Send(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void ScriptConn::Close() { net::Shutdown(fd_); }

// Only sets the option; the reset goes out when Run closes the socket after the handler.
void ScriptConn::Reset() { net::ResetOnClose(fd_); }

void ScriptConn::WaitForClose() {
  char buf[4096];
  for (;;) {
    const long got = net::Receive(fd_, buf, sizeof buf);
    if (got <= 0) return;
    server_.Record(buf, static_cast<size_t>(got));
  }
}

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = net::Listen(16, port_);
  if (listenFd_ == net::kNoSocket) throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
  // Set before the connection is looked up: Run stores connFd_ and then reads this flag, so one
  // side always sees the other.
  stopping_.store(true);
  // Where the accept does not end on its own, this connection wakes it.
  const net::Socket wake = net::StartConnect(port_);
  net::StopListening(listenFd_);
  const net::Socket conn = connFd_.load();
  if (conn != net::kNoSocket) net::Shutdown(conn);
  // Both sockets are closed only after the join, while no thread can still be using them.
  thread_.join();
  net::Close(wake);
  net::Close(listenFd_);
}

void ScriptServer::Run() {
  while (!stopping_.load()) {
    const net::Socket fd = net::Accept(listenFd_);
    if (fd == net::kNoSocket) return;
    connFd_.store(fd);
    // Seen here or by the destructor's shutdown: never missed by both.
    if (stopping_.load()) net::Shutdown(fd);
    connections_.fetch_add(1);
    ScriptConn conn(*this, fd);
    // The connection that wakes the accept can get here as well; it is already shut down, so the
    // handler's reads end at once.
    handler_(conn);
    // Cleared before the close, so a destructor that loads it later does not shut down a reused
    // descriptor number.
    connFd_.store(net::kNoSocket);
    net::Close(fd);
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
  // The length covers the final byte too: "ok" is sent as the status, length 3, "ok" and
  // finalByte.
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
  // The mirror of ReadRequest: command 5 with "a" gives 0, 0, 0, 2, 5 and then "a".
  return BE32(static_cast<int32_t>(text.size() + 1)) + static_cast<char>(command) + text;
}

}  // namespace qv::test
