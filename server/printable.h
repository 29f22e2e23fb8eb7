// Outside bytes made safe for one line of a log or a message.
#pragma once

#include <string>
#include <string_view>

namespace qv::server {

/// text with control bytes, quotes and backslashes written as \xNN, cut
/// after maxBytes so one request cannot flood a log line.
std::string Printable(std::string_view text, size_t maxBytes = 200);

}  // namespace qv::server
