// A small HTTP/1.1 file server on loopback that misbehaves on demand: it
// serves a folder under a base path (single byte ranges, Content-Length
// bodies, keep-alive), and a test switches on one fault at a time, for some
// paths or for the first few requests, to see what a client makes of it.
// One thread per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

struct HttpRequest;

enum class HttpFault {
  None,
  /// Right head, then cutFraction of the body, then the connection closes.
  CutBody,
  /// 206 with the bytes asked for under a Content-Range shifted by
  /// shiftBytes (by default the asked length: one block further on).
  WrongContentRange,
  /// 200 and the whole object although a range was asked.
  WholeForRange,
  /// The right bytes, chunked: chunks of varying size, some with an
  /// extension.
  Chunked,
  /// 302 to the same path under the other base path (served, never faulted).
  Redirect,
  /// 302 to the very same URL.
  RedirectLoop,
  /// A status line, then a header line every 50 ms, never the blank line,
  /// until the client goes.
  EndlessHeader,
  /// Right head, cutFraction of the body, then silence on an open connection
  /// until the client goes.
  StallMidBody,
  /// 404; with pathPrefix "releases/" a pointer names a release that is not
  /// there.
  NotFound,
  /// The right answer with Connection: close, then the close.
  CloseAfterEach,
};

/// A fault and where it applies, built by chaining:
/// FaultPlan(HttpFault::CutBody).OnPaths("blobs/").ForFirst(1).CutAt(0.25).
struct FaultPlan {
  FaultPlan(HttpFault f = HttpFault::None) : fault(f) {}  // NOLINT: a bare fault is a plan
  FaultPlan& OnPaths(std::string prefix) {
    pathPrefix = std::move(prefix);
    return *this;
  }
  FaultPlan& ForFirst(int64_t requests) {
    firstRequests = requests;
    return *this;
  }
  FaultPlan& CutAt(double fraction) {
    cutFraction = fraction;
    return *this;
  }
  FaultPlan& ShiftBy(uint64_t bytes) {
    shiftBytes = bytes;
    return *this;
  }

  HttpFault fault;
  /// Only paths (relative to the base path) that start with this; "" for all.
  std::string pathPrefix;
  /// Only the first this many requests that match; -1 for all of them.
  int64_t firstRequests = -1;
  /// CutBody, StallMidBody: the share of the promised body sent first.
  double cutFraction = 0.5;
  /// WrongContentRange: how far the header is off; 0 for the asked length.
  uint64_t shiftBytes = 0;
};

/// One answered request.
struct FaultLogEntry {
  std::string path;
  std::string range;  // the Range header; "" when none
  int status = 0;
  bool faulted = false;
};

class FaultHttpServer {
 public:
  /// Serves folder at basePath and at otherBasePath, both starting and
  /// ending with "/"; faults apply to basePath only. Throws when it cannot
  /// listen.
  explicit FaultHttpServer(std::string folder, std::string basePath = "/release/",
                           std::string otherBasePath = "/moved/");
  ~FaultHttpServer();
  FaultHttpServer(const FaultHttpServer&) = delete;
  FaultHttpServer& operator=(const FaultHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  /// "http://127.0.0.1:PORT" + base path, ending in "/".
  std::string Url() const;
  std::string OtherUrl() const;

  /// Takes effect for the next request on any connection; starts the count
  /// of matching requests afresh.
  void SetFault(FaultPlan plan);
  void ClearFault() { SetFault({}); }

  /// Requests read, over all connections.
  uint64_t Requests() const { return requests_.load(); }
  /// Requests the fault was applied to.
  uint64_t Faulted() const { return faulted_.load(); }
  /// Every byte written, heads included.
  uint64_t BytesSent() const { return bytesSent_.load(); }
  uint64_t Connections() const { return connections_.load(); }
  std::vector<FaultLogEntry> Log() const;

  /// Closes every connection and waits for their threads; the destructor
  /// does it too.
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  class Exchange;

  void AcceptLoop();
  void Serve(Connection& conn);
  /// Drops finished connections; called with connsMutex_ held.
  void Reap();
  /// Whether the plan applies to this request, counting it when it does.
  HttpFault FaultFor(const std::string& relative, FaultPlan& plan);
  void Record(FaultLogEntry entry);

  std::string folder_;
  std::string base_;
  std::string otherBase_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  std::mutex connsMutex_;
  std::list<Connection> conns_;

  mutable std::mutex planMutex_;
  FaultPlan plan_;
  int64_t matched_ = 0;
  std::vector<FaultLogEntry> log_;

  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> faulted_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<uint64_t> connections_{0};
};

}  // namespace qv::test
