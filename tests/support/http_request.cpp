/*
 * Turns the text of a request head into an HttpRequest, and a Range value into the bytes to send.
 * ParseRequestHead checks the request line strictly and gives nothing when it is malformed, while
 * header lines it cannot use are skipped. The range is stored as plain text, because it can only
 * be resolved by AnswerRange once the object's size is known.
 */
#include "support/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv::test {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Equal lengths let the loop index both views with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> Number(std::string_view s) {
  uint64_t v = 0;
  // Nineteen digits stay below 2^64, so the value cannot overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Stopping before the end means a stray character, as in "12x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void ApplyHeader(std::string_view line, HttpRequest& request) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trim(line.substr(colon + 1));
  if (EqualsNoCase(name, "range")) request.range = std::string(value);
  // Any value other than "close" turns keep-alive on, even for HTTP/1.0. A repeated header
  // overrides the earlier one.
  if (EqualsNoCase(name, "connection")) request.keepAlive = !EqualsNoCase(value, "close");
}

}  // namespace

std::optional<HttpRequest> ParseRequestHead(std::string_view head) {
  size_t end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  // A line with fewer than two spaces lacks a part. Splitting at the first and last space leaves
  // further spaces in the target.
  if (sp1 == std::string_view::npos || sp1 == sp2) return std::nullopt;
  HttpRequest request;
  request.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (target.empty() || target.front() != '/' || version.substr(0, 7) != "HTTP/1.")
    return std::nullopt;
  request.path = std::string(target.substr(0, target.find('?')));
  request.keepAlive = version != "HTTP/1.0";
  while (end != std::string_view::npos) {
    const size_t start = end + 2;
    end = head.find("\r\n", start);
    // On the last line end is npos; the huge length is clamped by substr to the rest of the head.
    ApplyHeader(head.substr(start, end - start), request);
  }
  return request;
}

RangeAnswer AnswerRange(std::string_view header, uint64_t size) {
  RangeAnswer whole;
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return whole;
  const std::string_view byteRange = Trim(header.substr(kUnit.size()));
  const size_t dash = byteRange.find('-');
  if (dash == std::string_view::npos || byteRange.find(',') != std::string_view::npos) return whole;
  const auto first = Number(byteRange.substr(0, dash));
  const auto last = Number(byteRange.substr(dash + 1));
  ByteRange range;
  if (!first) {
    // A suffix: the last n bytes.
    if (!last || dash != 0) return whole;
    // An empty object has no last byte, and size - 1 below would wrap.
    if (*last == 0 || size == 0) return {RangeAnswer::Kind::Unsatisfiable, {}};
    // "bytes=-500" gives 500-999 of 1000 bytes, and 0-199 of 200 bytes.
    range = {size - std::min(*last, size), size - 1};
  } else {
    // Nothing after the dash means an open end, but text that is not a number makes the header
    // invalid.
    if (dash + 1 < byteRange.size() && !last) return whole;
    if (last && *last < *first) return whole;
    // Also catches size 0, so size - 1 below cannot wrap.
    if (*first >= size) return {RangeAnswer::Kind::Unsatisfiable, {}};
    // "bytes=900-1999" of 1000 bytes becomes 900-999.
    range = {*first, last ? std::min(*last, size - 1) : size - 1};
  }
  return {RangeAnswer::Kind::Part, range};
}

}  // namespace qv::test
