// A plain HTTP/1.1 client over one loopback connection, for tests that look
// at the wire: the request is the test's own text, the reply is kept as it
// came (a chunked body keeps its framing). Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::test {

struct HttpReply {
  /// 0 when the connection ended, or nothing came, before a whole head.
  int status = 0;
  /// Status line and header lines as sent, up to and without the blank line.
  std::string head;
  /// Lower-case names; a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
  /// As sent: Content-Length bytes, the chunked framing whole, or all bytes
  /// up to the close.
  std::string body;
  /// The body ended where its framing said (or at the close when it has none).
  bool complete = false;

  /// The value of a header by its lower-case name; "" when absent.
  std::string Header(const std::string& name) const;
};

class RawHttp {
 public:
  /// Connects to 127.0.0.1:port; Connected() tells whether it worked.
  explicit RawHttp(uint16_t port);
  ~RawHttp();
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  bool Connected() const { return fd_ >= 0; }
  /// The longest a reply (or PeerCloses) may take, however the bytes trickle
  /// in: 10 s unless set.
  void SetReadTimeoutMs(int ms) { timeoutMs_ = ms; }
  void Send(std::string_view bytes);
  /// Sends "GET path HTTP/1.1" with Host and the extra header lines (each
  /// ending in CR LF), then reads the reply.
  HttpReply Get(const std::string& path, const std::string& extraHeaders = "");
  /// Reads one reply; a HEAD reply has no body: pass headOnly.
  HttpReply Read(bool headOnly = false);
  /// True when the server closes the connection within the read timeout,
  /// dropping whatever else it sends.
  bool PeerCloses();
  /// Bytes received and not yet part of a reply.
  const std::string& Pending() const { return buffer_; }

 private:
  void StartClock();
  /// Appends what arrives next to buffer_; false at the close or the deadline.
  bool Fill();
  bool ReadHead(HttpReply& reply);
  bool ReadChunked(HttpReply& reply);
  /// Takes exactly n bytes off the front, reading as needed.
  bool Take(size_t n, std::string& out);
  bool TakeLine(std::string& line);

  int fd_ = -1;
  int timeoutMs_ = 10000;
  bool closed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;
};

/// The payload of a chunked body; nothing when its framing is broken.
std::optional<std::string> Dechunk(std::string_view body);

}  // namespace qv::test
