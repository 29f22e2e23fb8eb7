// The one request the updater makes: a GET of an object, whole or one
// range of it, on a connection it means to keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "upgrade/http/url.h"

namespace qv::http {

/// Bytes first to last of an object, both included.
struct ByteSpan {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t Length() const { return last - first + 1; }
  bool operator==(const ByteSpan&) const = default;
};

inline constexpr std::string_view kUserAgent = "QuorvaneUpgrade";

/// The request's bytes; nothing when the host or path holds a byte that
/// could end a line or a field (a URL not made by ParseUrl), or the span
/// is empty.
std::optional<std::string> GetRequest(const Url& url, const std::optional<ByteSpan>& range);

}  // namespace qv::http
