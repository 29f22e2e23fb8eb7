/*
 * Builds the text of a GET request from a URL and an optional byte range, after checking the parts
 * that go into it.
 */
#include "upgrade/http/request.h"

namespace qv::http {
namespace {

bool Visible(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace

std::optional<std::string> GetRequest(const Url& url, const std::optional<ByteSpan>& range) {
  // A space, CR or LF in the host or path would let it add request fields of its own. Visible also
  // refuses empty text, which makes front() valid here.
  if (!Visible(url.host) || !Visible(url.path) || url.path.front() != '/') return std::nullopt;
  if (range && range->last < range->first) return std::nullopt;
  std::string out;
  out.reserve(160 + url.path.size());
  out += "GET ";
  out += url.path;
  out += " HTTP/1.1\r\nHost: ";
  out += url.Authority();
  out += "\r\nUser-Agent: ";
  out += kUserAgent;
  // Bytes as published: a coded body would not match its digest.
  out += "\r\nAccept-Encoding: identity\r\n";
  if (range) {
    out += "Range: bytes=";
    out += std::to_string(range->first);
    out += '-';
    out += std::to_string(range->last);
    out += "\r\n";
  }
  out += "Connection: keep-alive\r\n\r\n";
  return out;
}

}  // namespace qv::http
