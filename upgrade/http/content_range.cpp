/*
 * Parses a Content-Range value from left to right, with Number cutting each figure and its
 * separator off the front of the same view. Any deviation yields nothing, so a caller never sees a
 * partly read range.
 */
#include "upgrade/http/content_range.h"

#include "upgrade/http/response_head.h"

namespace qv::http {
namespace {

// Digits up to stop (or the end); advances text past them and the stop.
std::optional<uint64_t> Number(std::string_view& text, char stop) {
  size_t n = 0;
  uint64_t value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    // Eighteen digits stay below 10^18 and fit in 64 bits; a nineteenth is refused before it is
    // added.
    if (n == 18) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  // A stop of '\0' means that the digits must reach the end of the text.
  if (stop != '\0') {
    if (n == text.size() || text[n] != stop) return std::nullopt;
    ++n;
  } else if (n != text.size()) {
    return std::nullopt;
  }
  text.remove_prefix(n);
  return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size()) return std::nullopt;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    const char c = value[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kUnit[i])
      return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const std::optional<uint64_t> first = Number(value, '-');
  if (!first) return std::nullopt;
  const std::optional<uint64_t> last = Number(value, '/');
  if (!last) return std::nullopt;
  const std::optional<uint64_t> complete = Number(value, '\0');
  // last is included, so "bytes 0-99/100" passes and "bytes 0-100/100" does not.
  if (!complete || *first > *last || *last >= *complete || *complete > kMaxContentLength)
    return std::nullopt;
  return ContentRange{*first, *last, *complete};
}

}  // namespace qv::http
