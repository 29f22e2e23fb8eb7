// The head of a response (status line and header fields), parsed as its
// bytes arrive, bounded in size and field count, refusing what could make
// two readers see two different messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

/// Most bytes a head may take, and most header fields it may hold.
inline constexpr size_t kMaxHeadSize = size_t{16} << 10;
inline constexpr size_t kMaxHeadFields = 100;
/// Largest Content-Length taken; anything larger is no object of ours.
inline constexpr uint64_t kMaxContentLength = uint64_t{1} << 62;

struct ResponseHead {
  int minorVersion = 1;  // HTTP/1.x
  int status = 0;
  std::string reason;  // visible ASCII only; anything else became '?'
  std::optional<uint64_t> contentLength;
  bool chunked = false;
  /// The connection ends after this response: Connection: close, or
  /// HTTP/1.0 without keep-alive.
  bool close = false;
  std::string location;
  std::string contentRange;  // the raw value, empty when absent
  bool hasContentRange = false;

  /// "HTTP 404 Not Found".
  std::string StatusText() const;
  /// No body follows, whatever the fields say: 1xx, 204 and 304.
  bool Bodiless() const { return status < 200 || status == 204 || status == 304; }
};

class HeadParser {
 public:
  enum class State { More, Done, Bad };

  /// Takes bytes up to the end of the head and returns how many it took;
  /// none once Done or Bad. Bytes after the head are the body's.
  size_t Feed(std::string_view bytes);
  State state() const { return state_; }
  /// Any byte taken: a reply has begun.
  bool Started() const { return total_ > 0; }
  /// Why the head was refused.
  const std::string& problem() const { return problem_; }
  const ResponseHead& head() const { return head_; }

 private:
  void Line(std::string_view line);
  void StatusLine(std::string_view line);
  void Field(std::string_view line);
  void Finish();
  void Refuse(std::string why);

  State state_ = State::More;
  std::string line_;
  size_t total_ = 0;
  size_t fields_ = 0;
  bool statusSeen_ = false;
  bool keepAlive_ = false;
  bool closeSaid_ = false;
  bool hasLocation_ = false;
  std::string problem_;
  ResponseHead head_;
};

}  // namespace qv::http
