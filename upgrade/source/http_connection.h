// One HTTP/1.1 connection over the updater's TcpClient: a GET out, its head
// in, and its body read by its framing (length, chunked, or up to the close).
// Kept open between requests when the server allows and the body before
// was read to its end; made anew otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/tcp_client.h"
#include "upgrade/http/chunked_decoder.h"
#include "upgrade/http/request.h"
#include "upgrade/http/response_head.h"
#include "upgrade/http/url.h"

namespace qv {

class HttpConnection {
 public:
  explicit HttpConnection(TcpClient& client) : client_(client) {}

  /// Sends a GET of url and reads the head of its final response (interim
  /// 1xx ones passed over). False, with Error() set, when no connection
  /// could be made or the request not sent; a broken or silent reply raises
  /// ESocketError. A kept connection the server closed meanwhile is
  /// replaced once, when nothing of the reply had come.
  bool Exchange(const http::Url& url, const std::optional<http::ByteSpan>& range);
  const http::ResponseHead& Head() const { return head_; }
  const std::string& Error() const { return error_; }

  /// Exactly n bytes of the body; raises ESocketError when it ends first.
  void Read(void* dst, size_t n);
  void Skip(uint64_t n);
  /// Reads the end of a body whose length was not announced (the last
  /// chunk, or the close); raises when data comes instead.
  void ExpectEnd();
  /// The rest of the body into out when it has at most limit bytes; false,
  /// the connection dropped, when it has more. received counts what arrives.
  bool ReadAll(std::string& out, size_t limit, uint64_t* received = nullptr);
  /// Leaves the body: read to its end when at most limit bytes are left, so
  /// the connection stays usable, else the connection is dropped.
  void Discard(uint64_t limit);
  /// Lets go of the connection; the next Exchange makes a new one.
  void Drop();
  /// The body of the last response has been read to its end.
  bool BodyFinished() const;
  /// Requests sent so far.
  uint64_t Requests() const { return requests_; }

 private:
  enum class Framing { None, Length, Chunked, UntilClose };

  enum class Opened { Failed, Kept, New };
  /// The kept connection when it serves url's host and port and is ready
  /// for a request, else a new one.
  Opened Open(const http::Url& url);
  /// Reads heads until a final one; raises on a broken or silent reply.
  void ReadHead(bool& started);
  void StartBody();
  /// Takes chunked framing until data is due or the body ended.
  void FeedFraming();
  [[noreturn]] void Broken(const std::string& why);

  TcpClient& client_;
  http::ResponseHead head_;
  std::string error_;
  Framing framing_ = Framing::None;
  uint64_t left_ = 0;
  http::ChunkedDecoder chunked_;
  bool closeAfter_ = false;
  uint64_t requests_ = 0;
};

}  // namespace qv
