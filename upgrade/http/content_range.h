// The Content-Range of a partial response, read strictly: it decides which
// bytes of a file the body is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::http {

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;      // included
  uint64_t complete = 0;  // the whole object's length
  bool operator==(const ContentRange&) const = default;
};

/// "bytes first-last/complete" with first <= last < complete, digits only;
/// nothing for anything else ("*" lengths, lists, signs, spaces inside).
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace qv::http
