// A loopback HTTP/1.1 server for tests of the HTTP release source: serves
// objects by path, whole or by one Range, kept alive or closed, chunked or
// not, with redirects and a hook for any reply a test scripts itself.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/script_server.h"

namespace qv::test {

/// One request as the server read it.
struct HttpRequestSeen {
  std::string path;
  std::string range;  // the Range field's value, empty when none
  std::string head;   // every byte of the head
};

class HttpTreeServer {
 public:
  /// The reply to a request, when the hook gives one: sent as it stands.
  using Hook = std::function<std::optional<std::string>(const HttpRequestSeen&)>;

  HttpTreeServer();

  std::map<std::string, std::string> objects;    // path from "/" -> body
  std::map<std::string, std::string> redirects;  // path -> Location (302)
  bool ignoreRange = false;                      // a 200 with the whole body instead of 206
  bool chunked = false;                          // bodies in chunks of 1000 bytes
  bool closeEach = false;                        // Connection: close after each reply
  bool closeSilently = false;                    // a close after each reply, unannounced
  Hook hook;

  int Port() const { return server_.Port(); }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  int Connections() const { return server_.Connections(); }
  std::vector<HttpRequestSeen> Requests() const;

 private:
  void Serve(ScriptConn& conn);
  std::string Reply(const HttpRequestSeen& request) const;

  mutable std::mutex mutex_;
  std::vector<HttpRequestSeen> requests_;
  ScriptServer server_;  // last: its thread sees everything above built
};

/// A response head and body with a Content-Length.
std::string HttpReply(const std::string& status, const std::string& body,
                      const std::string& fields = {});
/// The body in the chunked coding, in chunks of at most size bytes.
std::string Chunked(const std::string& body, size_t size);

}  // namespace qv::test
