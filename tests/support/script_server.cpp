#include "support/script_server.h"

#include <algorithm>

namespace qv::test {

bool ScriptConn::Read(size_t n, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < n) {
    const size_t want = std::min(sizeof buf, n - out.size());
    const long got = ReceiveSome(socket_, buf, want);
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

void ScriptConn::Send(const std::string& bytes) { SendEvery(socket_, bytes); }

void ScriptConn::SendSlowly(const std::string& bytes) {
  SendAtOnce(socket_);
  for (char c : bytes) {
    Send(std::string(1, c));
    PauseBriefly();
  }
}

void ScriptConn::Close() { ShutdownBoth(socket_); }

void ScriptConn::Reset() {
  // With a zero linger time the close that follows the handler sends a reset.
  ResetOnClose(socket_);
}

void ScriptConn::WaitForClose() {
  char buf[4096];
  for (;;) {
    const long got = ReceiveSome(socket_, buf, sizeof buf);
    if (got <= 0) return;
    server_.Record(buf, static_cast<size_t>(got));
  }
}

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
  thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
  stopping_.store(true);
  listener_.Shutdown();
  const TestSocket conn = conn_.load();
  if (conn != kNoSocket) ShutdownBoth(conn);
  thread_.join();
}

void ScriptServer::Run() {
  while (!stopping_.load()) {
    const TestSocket s = listener_.Accept();
    if (s == kNoSocket) return;
    conn_.store(s);
    if (stopping_.load()) ShutdownBoth(s);
    connections_.fetch_add(1);
    ScriptConn conn(*this, s);
    handler_(conn);
    conn_.store(kNoSocket);
    CloseSocket(s);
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
