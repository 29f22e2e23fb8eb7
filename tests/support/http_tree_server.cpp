/*
 * Answers requests on a connection one after another until the peer or a setting ends it. Serve
 * reads a head, records it, offers it to the hook, and otherwise lets Reply build the answer from
 * redirects and objects. mutex_ guards only the list of requests; the public settings are read
 * without it, so a test should set them before its client connects.
 */
#include "support/http_tree_server.h"

#include <cstdlib>

namespace qv::test {
namespace {

// The head of one request, up to its empty line; false when the peer closed.
bool ReadHead(ScriptConn& conn, std::string& head) {
  head.clear();
  std::string byte;
  while (head.size() < 65536) {
    // Reading single bytes stops exactly at the empty line, so whatever follows stays on the
    // connection for the next read. A head that reaches 65536 bytes without one ends the
    // connection.
    if (!conn.Read(1, byte)) return false;
    head += byte;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

std::string FieldOf(const std::string& head, const std::string& name) {
  // The leading line break keeps the name from matching inside another field, such as If-Range.
  // Case and the single space must match exactly.
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

std::string HttpReply(const std::string& status, const std::string& body,
                      const std::string& fields) {
  // The empty line follows fields directly, so a non-empty fields must end with a line break.
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         fields + "\r\n" + body;
}

std::string Chunked(const std::string& body, size_t size) {
  std::string out;
  // size must not be 0, or the loop would never advance. A body of 2500 bytes with size 1000 gives
  // chunks headed 3e8, 3e8 and 1f4.
  for (size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    char line[32];
    std::snprintf(line, sizeof line, "%zx;ext=1\r\n", piece.size());
    out += line;
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\nX-Trailer: t\r\n\r\n";
}

HttpTreeServer::HttpTreeServer() : server_([this](ScriptConn& conn) { Serve(conn); }) {}

std::vector<HttpRequestSeen> HttpTreeServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTreeServer::Serve(ScriptConn& conn) {
  std::string head;
  while (ReadHead(conn, head)) {
    HttpRequestSeen request;
    request.head = head;
    const size_t space = head.find(' ');
    request.path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    request.range = FieldOf(head, "Range");
    {
      // Recorded before the reply goes out, so a client that has its answer finds its request in
      // Requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (hook) {
      if (const std::optional<std::string> reply = hook(request)) {
        conn.Send(*reply);
        // A scripted reply decides for itself whether the connection ends: closeEach and
        // closeSilently are not consulted for it.
        if (reply->find("Connection: close") != std::string::npos) return;
        continue;
      }
    }
    conn.Send(Reply(request));
    if (closeEach || closeSilently) return;
  }
}

std::string HttpTreeServer::Reply(const HttpRequestSeen& request) const {
  const std::string close = closeEach ? "Connection: close\r\n" : "";
  // A redirect wins over an object at the same path.
  if (const auto r = redirects.find(request.path); r != redirects.end())
    return HttpReply("302 Found", "moved", close + "Location: " + r->second + "\r\n");
  const auto it = objects.find(request.path);
  if (it == objects.end()) return HttpReply("404 Not Found", "no such object", close);
  std::string body = it->second;
  std::string status = "200 OK";
  std::string fields = close;
  if (!request.range.empty() && !ignoreRange) {
    // Skips the six characters of "bytes=". Both ends must be given and lie inside the body:
    // "bytes=10-19" yields 10 and 19, and the cut below takes 10 bytes.
    const unsigned long long first = std::strtoull(request.range.c_str() + 6, nullptr, 10);
    const unsigned long long last =
        std::strtoull(request.range.c_str() + request.range.find('-') + 1, nullptr, 10);
    status = "206 Partial Content";
    fields += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(body.size()) + "\r\n";
    body = body.substr(first, last - first + 1);
  }
  if (!chunked) return HttpReply(status, body, fields);
  return "HTTP/1.1 " + status + "\r\nTransfer-Encoding: chunked\r\n" + fields + "\r\n" +
         Chunked(body, 1000);
}

}  // namespace qv::test
