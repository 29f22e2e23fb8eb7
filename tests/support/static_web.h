// One nginx on loopback serving a static release tree two ways: as the
// origin, and through a caching proxy in front of it, the way a release
// published to a web server reaches updaters. Both keep an access log a test
// or a benchmark reads back, so it can tell which bytes the origin sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv::test {

class ChildProcess;

/// One request as an access log recorded it.
struct WebLogEntry {
  std::string uri;  // decoded path, without the query
  int status = 0;
  uint64_t bodyBytes = 0;   // $body_bytes_sent
  uint64_t bytes = 0;       // $bytes_sent: head and body
  std::string range;        // the request's Range header; "" when none
  std::string cacheStatus;  // the cache's MISS, HIT, EXPIRED...; "" on the origin or when none
};

struct StaticWebOptions {
  /// Where the tree appears on both servers: starts and ends with "/".
  std::string basePath = "/release/";
  /// Cache-Control of the pointer `current`; "max-age=N" lets the cache
  /// hand out a stale pointer for N seconds.
  std::string currentCacheControl = "no-cache";
};

class StaticWeb {
 public:
  /// Whether nginx is installed; a test skips without it.
  static bool Available();

  /// Starts nginx over tree (a folder; its files are read as they are at
  /// each request). Throws std::invalid_argument for a base path, tree or
  /// header nginx's configuration could not hold safely; Started() is false
  /// when nginx would not start (ErrorLog() says why).
  explicit StaticWeb(const std::string& tree, StaticWebOptions options = {});
  ~StaticWeb();
  StaticWeb(const StaticWeb&) = delete;
  StaticWeb& operator=(const StaticWeb&) = delete;

  bool Started() const { return nginx_ != nullptr; }
  uint16_t OriginPort() const { return originPort_; }
  uint16_t CachePort() const { return cachePort_; }
  /// "http://127.0.0.1:PORT" + base path, ending in "/".
  std::string OriginUrl() const;
  std::string CacheUrl() const;
  const std::string& BasePath() const { return options_.basePath; }

  /// Every request the origin (or the cache) has logged so far, oldest first.
  /// nginx logs a request just after its last byte goes out: atLeast waits,
  /// bounded, for that many lines.
  std::vector<WebLogEntry> OriginLog(size_t atLeast = 0) const;
  std::vector<WebLogEntry> CacheLog(size_t atLeast = 0) const;
  std::string ErrorLog() const;

  /// SIGTERM and wait; the destructor does it too.
  void Stop();

 private:
  bool Start();
  std::string Config() const;
  std::vector<WebLogEntry> ReadLog(const std::string& name, size_t atLeast) const;

  std::string tree_;
  StaticWebOptions options_;
  TempDir prefix_;
  std::string token_;
  uint16_t originPort_ = 0;
  uint16_t cachePort_ = 0;
  std::unique_ptr<ChildProcess> nginx_;
};

/// The sum of bytes (head and body) over a log.
uint64_t BytesSent(const std::vector<WebLogEntry>& log);
/// The sum of body bytes over a log.
uint64_t BodyBytesSent(const std::vector<WebLogEntry>& log);

}  // namespace qv::test
