// A plain loopback client for speaking the protocol byte by byte, including
// the frames a real updater never sends. Every wait is bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::test {

class RawClient {
 public:
  /// Connects to 127.0.0.1:port; Connected() tells whether it worked.
  /// A receiveBuffer above 0 fixes the socket's receive buffer before connecting,
  /// so a reader that stalls leaves the server blocked early. A source other
  /// than "" (a loopback address such as 127.0.0.2) is the address the server
  /// sees.
  explicit RawClient(uint16_t port, int receiveBuffer = 0, const std::string& source = "");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes);
  /// Exactly n bytes; false when the connection ends or nothing comes for
  /// the safety bound.
  bool Read(size_t n, std::string& out);
  /// Reads one reply: status, 4-byte length, that many bytes. Status 0xff
  /// when the connection ended first.
  struct Reply {
    uint8_t status = 0xff;
    std::string block;
  };
  Reply ReadReply();
  /// Sends a request frame and reads its reply.
  Reply Ask(uint8_t command, std::string_view text);
  /// A ranges reply: status 1, the file's size and the bytes of the ranges;
  /// or another status and its block. Status 0xff when the connection ended
  /// first.
  struct RangesReply {
    uint8_t status = 0xff;
    uint64_t fileSize = 0;
    std::string bytes;
  };
  RangesReply ReadRangesReply();
  /// True when the server ends the connection within the safety bound;
  /// whatever arrives before is skipped.
  bool WaitForClose();

 private:
  int fd_ = -1;
};

}  // namespace qv::test
