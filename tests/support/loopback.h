// Loopback sockets for test peers, the same calls on every system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::test {

/// A socket: a descriptor, or a Windows SOCKET.
using TestSocket = std::intptr_t;
inline constexpr TestSocket kNoSocket = -1;

/// A listening socket on 127.0.0.1 with a port the system picked.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port_; }
  /// The next connection; kNoSocket once Shutdown was called.
  TestSocket Accept();
  /// Wakes a blocked Accept for good.
  void Shutdown();

 private:
  std::atomic<TestSocket> socket_{kNoSocket};
  uint16_t port_ = 0;
};

/// Bytes received (> 0), 0 once the peer closed, < 0 on an error.
long ReceiveSome(TestSocket s, void* data, size_t n);
/// Sends all of bytes; false once the peer has gone.
bool SendEvery(TestSocket s, std::string_view bytes);
/// Orderly close of both directions, the socket kept.
void ShutdownBoth(TestSocket s);
void CloseSocket(TestSocket s);
/// Small writes leave at once.
void SendAtOnce(TestSocket s);
/// The close that follows sends a reset instead of a close.
void ResetOnClose(TestSocket s);
/// Pauses the calling thread for a moment (a fraction of a millisecond).
void PauseBriefly();

}  // namespace qv::test
