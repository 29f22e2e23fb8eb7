// http:// URLs as the updater takes them: an update URL from the settings,
// an object path below it, and the Location of a redirect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

struct Url {
  std::string host;  // a name or a dotted IPv4 address, lower case
  uint16_t port = 80;
  std::string path;  // from its "/", query included
  /// "http://host[:port]/path", as a user reads it.
  std::string Text() const;
  /// The Host field's value: the port only when it is not 80.
  std::string Authority() const;
  bool operator==(const Url&) const = default;
};

/// An absolute http:// URL; nothing, with problem set to a text for the
/// user, for another scheme (https included), userinfo, a fragment, a bad
/// port or host, or a byte that is no visible ASCII.
std::optional<Url> ParseUrl(std::string_view text, std::string* problem = nullptr);

/// The object at relative (no leading "/") below base, base's path taken
/// as a folder.
Url Below(const Url& base, std::string_view relative);

/// Where a redirect's Location leads from current: an absolute http:// URL,
/// a path from the root, or one relative to current's folder; a fragment
/// is dropped. Nothing for anything ParseUrl refuses.
std::optional<Url> Resolve(const Url& current, std::string_view location,
                           std::string* problem = nullptr);

}  // namespace qv::http
