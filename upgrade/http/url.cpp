/*
 * Parses http URLs and derives new ones from them. ParseUrl splits the text into host, port and
 * path and checks each; Below appends a name to a base's folder; Resolve turns a redirect's
 * location into a URL, going through ParseUrl when it names a host and otherwise keeping the
 * current host and port. Hosts are stored in lower case, and a refusal writes its reason to
 * problem if one was given.
 */
#include "upgrade/http/url.h"

#include <vector>

namespace qv::http {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr size_t kMaxHostLength = 253;

bool Fail(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
  return false;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

// Visible ASCII only: a space, a control or a byte above 0x7e could end or
// split a request line.
bool PathByteOk(char c) { return c > 0x20 && c < 0x7f && c != '#'; }

bool ParsePort(std::string_view digits, uint16_t& port) {
  // Five digits bound the value to 99999, well inside 32 bits; the range test follows. Leading
  // zeros are accepted: "00080" is 80.
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// host is filled while the text is being checked, so it may hold a partial name when the result is
// false.
bool ParseHost(std::string_view text, std::string& host) {
  if (text.empty() || text.size() > kMaxHostLength) return false;
  host.clear();
  for (char c : text) {
    const char l = Lower(c);
    // Brackets and colons are not in the set, so an IPv6 literal is refused.
    if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '.')) return false;
    host += l;
  }
  return host.front() != '.' && host.front() != '-';
}

// Removes "." and ".." segments, so a relative Location cannot climb
// above the root in the request it makes.
std::string RemoveDotSegments(std::string_view path) {
  std::string_view query;
  // The query is set aside and put back untouched, since dots and slashes in it are not path
  // segments.
  if (const size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q);
    path = path.substr(0, q);
  }
  std::vector<std::string_view> kept;
  size_t at = 1;  // past the leading "/"
  bool trailing = false;
  // at may equal the size, which gives a path ending in "/" an empty last segment: "/a/" keeps "a"
  // and "" and comes out as "/a/" again.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    // A final "." or ".." names a folder, so the result must end in a slash: "/a/b/.." becomes
    // "/a/".
    trailing = end == path.size() && (segment == "." || segment == "..");
    if (segment == "..") {
      // At the root there is nothing to drop, so "/../x" becomes "/x".
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty() || trailing) out += '/';
  out += query;
  return out;
}

}  // namespace

std::string Url::Authority() const { return port == 80 ? host : host + ":" + std::to_string(port); }

std::string Url::Text() const { return "http://" + Authority() + path; }

std::optional<Url> ParseUrl(std::string_view text, std::string* problem) {
  const auto fail = [&](std::string why) {
    Fail(problem, std::move(why));
    return std::nullopt;
  };
  // Tested ahead of the general scheme check so that https gets a message of its own.
  if (StartsWithNoCase(text, "https://"))
    return fail("Only http:// update URLs are supported, not https:// (" + std::string(text) +
                "); the release is checked by its signature");
  if (!StartsWithNoCase(text, kScheme)) return fail("Not an http:// URL: " + std::string(text));
  // '#' is let through here so that the fragment test below can name it as the reason.
  for (char c : text)
    if (!PathByteOk(c) && c != '#')
      return fail("The URL holds a space, a control or a byte that is not ASCII");
  if (text.find('#') != std::string_view::npos) return fail("The URL holds a fragment (#)");
  const std::string_view rest = text.substr(kScheme.size());
  const size_t slash = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos)
    return fail("The URL holds a user name or password");
  Url url;
  std::string_view hostText = authority;
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    hostText = authority.substr(0, colon);
    // A colon with nothing after it is refused too, because ParsePort takes no empty text.
    if (!ParsePort(authority.substr(colon + 1), url.port))
      return fail("The URL's port is not a number from 1 to 65535");
  }
  if (!ParseHost(hostText, url.host)) return fail("The URL's host is not a name or IPv4 address");
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (path.empty() || path.front() == '?') url.path.push_back('/');
  url.path.append(path.data(), path.size());
  return url;
}

Url Below(const Url& base, std::string_view relative) {
  Url url = base;
  // A query of the base is not part of the folder.
  if (const size_t q = url.path.find('?'); q != std::string::npos) url.path.resize(q);
  // The base's last segment stays, unlike in Resolve: "/rel" with "a.bin" gives "/rel/a.bin".
  if (url.path.empty() || url.path.back() != '/') url.path += '/';
  url.path += relative;
  return url;
}

std::optional<Url> Resolve(const Url& current, std::string_view location, std::string* problem) {
  // A fragment is meant for the client and is never sent, so it is dropped here, while ParseUrl
  // refuses one.
  if (const size_t hash = location.find('#'); hash != std::string_view::npos)
    location = location.substr(0, hash);
  // Optional whitespace around a field value is the parser's to strip; here
  // anything that is not a visible byte is refused like in any URL.
  if (location.empty()) {
    Fail(problem, "The redirect names no location");
    return std::nullopt;
  }
  if (location.find("://") != std::string_view::npos) return ParseUrl(location, problem);
  if (location.size() >= 2 && location[0] == '/' && location[1] == '/')
    return ParseUrl("http:" + std::string(location), problem);
  for (char c : location)
    if (!PathByteOk(c)) {
      Fail(problem, "The redirect's location holds a space, a control or a byte that is not ASCII");
      return std::nullopt;
    }
  Url url = current;
  if (location.front() == '/') {
    url.path = RemoveDotSegments(location);
  } else {
    // The query goes first because it may hold slashes that rfind would hit. From "/a/b?x=/y" the
    // folder is "/a/", and the location "c" gives "/a/c".
    std::string folder = current.path.substr(0, current.path.find('?'));
    folder.resize(folder.rfind('/') + 1);
    url.path = RemoveDotSegments(folder + std::string(location));
  }
  return url;
}

}  // namespace qv::http
