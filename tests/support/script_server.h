// A loopback TCP server for tests: each accepted connection is handed to a
// scripted handler, and every byte received is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/loopback_socket.h"

namespace qv::test {

class ScriptServer;

/// One accepted connection, as the handler sees it.
class ScriptConn {
 public:
  ScriptConn(ScriptServer& server, net::Socket fd) : server_(server), fd_(fd) {}
  /// Exactly n bytes; false when the peer closed first.
  bool Read(size_t n, std::string& out);
  /// One request frame: 4-byte length, command byte, text.
  bool ReadRequest(uint8_t& command, std::string& text);
  void Send(const std::string& bytes);
  /// One byte per write, each sent on its own.
  void SendSlowly(const std::string& bytes);
  /// Orderly close of both directions.
  void Close();
  /// Abortive close once the handler returns: the peer sees a reset.
  void Reset();
  /// Blocks until the peer closes or the server stops.
  void WaitForClose();

 private:
  ScriptServer& server_;
  net::Socket fd_;
};

class ScriptServer {
 public:
  using Handler = std::function<void(ScriptConn&)>;
  explicit ScriptServer(Handler handler);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int Port() const { return port_; }
  /// Every byte received so far, over all connections.
  std::string Received() const;
  int Connections() const { return connections_.load(); }

 private:
  friend class ScriptConn;
  void Run();
  void Record(const char* data, size_t n);

  Handler handler_;
  net::Socket listenFd_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<net::Socket> connFd_{net::kNoSocket};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

/// A 4-byte big-endian integer.
std::string BE32(int32_t value);
/// A check reply: status, block length, text and one final byte.
std::string CheckReply(uint8_t status, const std::string& text, char finalByte = '\0');
/// A get-file reply with status 1 and the body.
std::string FileReply(const std::string& body);
/// A status byte, then a block: its length and its bytes.
std::string BlockReply(uint8_t status, const std::string& bytes);
/// A get-file reply with a failure status and its text block.
std::string FailureReply(uint8_t status, const std::string& text);
/// The request frame a client sends.
std::string RequestFrame(uint8_t command, const std::string& text);

}  // namespace qv::test
