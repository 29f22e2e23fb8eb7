// The little of an HTTP/1.1 request a test server needs: the request line,
// Range and Connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::test {

struct HttpRequest {
  std::string method;
  std::string path;   // without the query
  std::string range;  // the Range header as sent; "" when none
  bool keepAlive = true;
};

/// Parses a request head (without the blank line that ends it); nothing when
/// the request line is malformed.
std::optional<HttpRequest> ParseRequestHead(std::string_view head);

/// A satisfiable single byte range of an object: first and last byte.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t Length() const { return last - first + 1; }
};

/// What a Range header asks of an object of size bytes.
struct RangeAnswer {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
};
/// A single "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else (several
/// ranges, another unit, bad syntax) is ignored as HTTP allows: the whole.
RangeAnswer AnswerRange(std::string_view header, uint64_t size);

}  // namespace qv::test
