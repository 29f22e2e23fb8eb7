// The one TCP connection of the updater: blocking connect, framed writes and
// exact reads served from an input buffer, with the failure messages users see.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// A connected socket: a descriptor, or a Windows SOCKET.
using SocketHandle = std::intptr_t;

class TcpClient {
 public:
  /// Bytes a single socket read or write moves at most.
  static constexpr size_t kRecvBufferSize = 32768;
  static constexpr size_t kSendBufferSize = 32768;

  TcpClient();
  virtual ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  std::string Host;
  int32_t Port = 0;
  /// Longest wait for bytes in milliseconds; 0 waits without end.
  int ReadTimeout = 0;

  /// Blocking connect to Host:Port (names resolved to IPv4). Raises
  /// ESocketError on failure, when already connected, or once stopped.
  void Connect();
  /// Takes over a connected stream socket (a socket pair in the fuzz
  /// harnesses) in place of Connect.
  void Adopt(SocketHandle fd);
  /// True while the socket is open and no close has been seen.
  bool Connected() const;
  /// Looks, without waiting, whether the peer has ended the connection (a
  /// server that closed it while idle); true when it is no longer open.
  /// Bytes that came meanwhile stay for the next read.
  bool PeerClosed();
  /// Shuts both directions down, so a read or write blocked in another
  /// thread returns at once. The descriptor is released by the destructor
  /// or the next Connect, when no thread can still be using it.
  void Disconnect();
  /// Disconnects for good, from any thread: a connect under way ends at
  /// once, and every later one fails (a name being resolved is waited for).
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  /// All of bytes, or raises.
  void Send(const std::string& bytes);
  /// Exactly n bytes into dst.
  void ReadBuffer(void* dst, size_t n);
  uint8_t ReadByte();
  /// A 4-byte big-endian signed integer.
  int32_t ReadInteger();
  /// The bytes that have arrived and are not yet read, waiting for some
  /// when there are none; they stay until Consume takes them.
  std::string_view Peek();
  /// Takes n (at most what Peek returned) of the waiting bytes.
  void Consume(size_t n);
  /// A 4-byte length, then that many bytes into out. A negative length, or
  /// one above limit, raises; memory grows only as bytes arrive.
  void ReadBlock(std::string& out, size_t limit = SIZE_MAX);

  /// While it lives, every wait for bytes ends ms after it was made at the
  /// latest, with "Read timed out." as ReadTimeout does; ReadTimeout still
  /// limits each wait. Lift ends it early.
  class Deadline {
   public:
    Deadline(TcpClient& client, int ms);
    ~Deadline() { Lift(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    void Lift() { client_.deadline_.reset(); }

   private:
    TcpClient& client_;
  };

 protected:
  /// The socket calls themselves, open to tests that make them fail; they
  /// behave like send(2), recv(2) and poll(2) on one descriptor for input.
  virtual long SysSend(SocketHandle fd, const void* data, size_t n);
  virtual long SysRecv(SocketHandle fd, void* data, size_t n);
  virtual int SysPoll(SocketHandle fd, int timeoutMs);
  /// The clock deadlines are measured on; tests move it on their own.
  virtual std::chrono::steady_clock::time_point Now() const;

 private:
  void Write(const void* data, size_t n);
  /// Waits for and takes in at least one byte into dst (up to n); fills the
  /// input buffer when dst is null.
  size_t Receive(char* dst, size_t n);
  [[noreturn]] void Fail(int err);
  void ReleaseSocket();
  /// Milliseconds the next wait may last; -1 waits without end.
  int WaitLimit() const;

  /// Waits for a connection to be made or for Stop, whichever comes first.
  void AwaitConnected(SocketHandle fd);

  std::atomic<SocketHandle> fd_{-1};
  std::atomic<bool> stopped_{false};
  /// Readable once Stop was called: a connect under way polls it.
  std::intptr_t stopEvent_ = -1;  // wakes a wait for a connection on Stop
  std::atomic<bool> open_{false};
  std::vector<char> in_;
  size_t inPos_ = 0;
  size_t inLen_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace qv
