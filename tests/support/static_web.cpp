/*
 * Runs one nginx process with two servers, an origin over the tree and a cache that proxies to it,
 * and reads their logs back. The constructor checks the text bound for the configuration, then
 * lets Start pick ports, write the configuration and wait until both servers answer with this
 * instance's token. Only then does nginx_ hold the process, which is what Started reports.
 * Configuration, logs and cache live in the prefix_ folder, so Stop must end nginx before that
 * folder goes.
 */
#include "support/static_web.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/raw_http.h"
#include "support/socket_io.h"

namespace qv::test {
namespace {

const char* const kNginx = "/usr/sbin/nginx";
// Answers only this instance's nginx, so a port another program took between
// the probe and nginx's bind is never mistaken for ours.
const char* const kAlivePath = "/.fixture-alive";
// The cache holds a client, an upstream connection and the origin's end of
// it: three per client, and a benchmark runs a few hundred clients.
constexpr int kWorkerConnections = 4096;
constexpr rlim_t kWantedFiles = 3 * kWorkerConnections;
constexpr auto kLogWait = std::chrono::seconds(10);

bool OnlyOf(const std::string& text, const std::string& allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Text that lands in nginx's configuration must not end a directive, open a
// variable or climb out of the tree.
void CheckSafe(const std::string& tree, const StaticWebOptions& options) {
  // The slash at both ends matters to Config, which appends names such as blobs/ and current
  // directly to the base path. "/" alone passes.
  const std::string& base = options.basePath;
  if (base.empty() || base.front() != '/' || base.back() != '/' || !OnlyOf(base, kAlnum + "/._-") ||
      base.find("//") != std::string::npos || base.find("/./") != std::string::npos ||
      base.find("/../") != std::string::npos)
    throw std::invalid_argument("base path unsafe for nginx: " + base);
  if (tree.empty() || tree.front() != '/' || !OnlyOf(tree, kAlnum + "/._+-") ||
      tree.find("/../") != std::string::npos)
    throw std::invalid_argument("tree unsafe for nginx: " + tree);
  if (options.currentCacheControl.empty() || !OnlyOf(options.currentCacheControl, kAlnum + "=, -"))
    throw std::invalid_argument("Cache-Control unsafe for nginx: " + options.currentCacheControl);
}

// Hex digits only, so the token can stand inside the quoted reply text in Config.
std::string RandomToken() {
  std::random_device rd;
  std::ostringstream out;
  out << std::hex << rd() << rd() << rd() << rd();
  return out.str();
}

// The cache and the origin together need more descriptors than a shell's
// usual soft limit; nginx inherits ours.
void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWantedFiles) return;
  // An unprivileged process may raise its soft limit only up to the hard one. With a soft limit of
  // 1024 and a hard limit of 4096 it ends at 4096, short of the 12288 wanted, and the start goes
  // on regardless.
  limit.rlim_cur = std::min(limit.rlim_max, kWantedFiles);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// nginx logs a variable without a value as "-", which also keeps the column count at six.
std::string Field(const std::string& value) { return value == "-" ? std::string() : value; }

std::vector<WebLogEntry> ParseLog(const std::string& text) {
  std::vector<WebLogEntry> log;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    // Drops a line that is still being written and lacks fields, and the "<missing>" text ReadAll
    // gives before the log exists.
    if (f.size() != 6) continue;
    log.push_back({f[0], std::atoi(f[1].c_str()), std::strtoull(f[2].c_str(), nullptr, 10),
                   std::strtoull(f[3].c_str(), nullptr, 10), Field(f[4]), Field(f[5])});
  }
  return log;
}

}  // namespace

bool StaticWeb::Available() { return ::access(kNginx, X_OK) == 0; }

StaticWeb::StaticWeb(const std::string& tree, StaticWebOptions options)
    : tree_(tree.empty() || tree.back() == '/' ? tree : tree + "/"),
      options_(std::move(options)),
      token_(RandomToken()) {
  // tree_ already ends in "/", so a tree given as "/srv/.." is seen as "/srv/../" and refused. An
  // empty tree stays empty and is refused too, rather than becoming the root folder.
  CheckSafe(tree_, options_);
  RaiseFileLimit();
  // Another test may take a port between the probe and nginx's bind: a few tries.
  for (int attempt = 0; attempt < 5 && !Started(); ++attempt) Start();
}

// The body runs before the members are destroyed, so nginx has ended by the time prefix_ removes
// its folder.
StaticWeb::~StaticWeb() { Stop(); }

// Uses the ports Start has just chosen, so it is built anew for each attempt. The cache asks the
// origin for whole 1 MiB slices: a client's range 1500000-1600000 goes out as
// bytes=1048576-2097151, and the origin's log shows that slice, not the client's range. The empty
// Connection header and HTTP/1.1 let the cache reuse its origin connections.
std::string StaticWeb::Config() const {
  const std::string p = prefix_.Path();
  const std::string& base = options_.basePath;
  // Ends with the brace that closes the location it is appended to.
  const std::string immutable =
      " add_header Cache-Control \"public, max-age=31536000, immutable\"; }\n";
  // Logging is off here so that Start's probes don't add to the entries tests count.
  const std::string alive = "    location = " + std::string(kAlivePath) +
                            " { access_log off; return 200 \"" + token_ + "\"; }\n";
  // With no daemon and no master process, the child Start launches is the one that serves, so
  // Running, Signal and Wait act on it directly.
  std::string c =
      "daemon off;\nmaster_process off;\npid " + p + "nginx.pid;\nerror_log " + p +
      "error.log warn;\n"
      "events { worker_connections " +
      std::to_string(kWorkerConnections) +
      "; multi_accept on; }\n"
      "http {\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n  tcp_nopush on;\n  server_tokens off;\n"
      "  keepalive_requests 1000000;\n  keepalive_timeout 300s;\n"
      "  access_log off;\n"
      "  client_body_temp_path " +
      p + "temp_body;\n  proxy_temp_path " + p + "temp_proxy;\n  fastcgi_temp_path " + p +
      "temp_fastcgi;\n  uwsgi_temp_path " + p + "temp_uwsgi;\n  scgi_temp_path " + p +
      "temp_scgi;\n"
      "  log_format fixture '$uri\\t$status\\t$body_bytes_sent\\t$bytes_sent\\t$http_range\\t"
      "$upstream_cache_status';\n"
      "  proxy_cache_path " +
      p +
      "cache levels=1:2 keys_zone=release:16m max_size=64g inactive=1y use_temp_path=off;\n"
      "  upstream origin {\n    server 127.0.0.1:" +
      std::to_string(originPort_) +
      ";\n    keepalive 512;\n    keepalive_requests 1000000;\n    keepalive_timeout 300s;\n  }\n";
  c += "  server {\n    listen 127.0.0.1:" + std::to_string(originPort_) +
       " backlog=4096;\n    access_log " + p + "origin.log fixture;\n" + alive + "    location " +
       base + " { alias " + tree_ + "; }\n";
  // These objects are named by hash and may be cached for a year; current changes and has its own
  // header. nginx takes an exact match first, then the longest prefix, so the order of these
  // locations doesn't matter.
  for (const char* dir : {"blobs/", "index/", "releases/"})
    c += "    location " + base + dir + " { alias " + tree_ + dir + ";" + immutable;
  c += "    location = " + base + "current { alias " + tree_ +
       "current; add_header Cache-Control \"" + options_.currentCacheControl + "\"; }\n  }\n";
  // Slices make ranges cacheable: every part of an object is fetched and
  // kept once, whatever ranges the clients ask for.
  c += "  server {\n    listen 127.0.0.1:" + std::to_string(cachePort_) +
       " backlog=4096;\n    access_log " + p + "cache.log fixture;\n" + alive +
       "    location / {\n"
       "      slice 1m;\n"
       "      proxy_cache release;\n"
       "      proxy_cache_key $uri$is_args$args$slice_range;\n"
       "      proxy_set_header Range $slice_range;\n"
       "      proxy_set_header Connection \"\";\n"
       "      proxy_http_version 1.1;\n"
       "      proxy_cache_valid 200 206 1y;\n"
       "      proxy_cache_lock on;\n"
       "      proxy_cache_lock_timeout 60s;\n"
       "      proxy_pass http://origin;\n"
       "    }\n  }\n}\n";
  return c;
}

// Makes one attempt on fresh ports. A failed one leaves nginx_ null, which lets the constructor
// try again.
bool StaticWeb::Start() {
  originPort_ = FreePort();
  // FreePort has closed its socket by the time it returns, so a second call may give the same
  // port.
  do cachePort_ = FreePort();
  while (cachePort_ == originPort_);
  const std::string& p = prefix_.Path();
  std::ofstream(p + "nginx.conf", std::ios::trunc) << Config();
  // Emptied so that an [emerg] from an earlier attempt isn't taken for this one's.
  std::ofstream(p + "error.log", std::ios::trunc).flush();
  auto nginx = std::make_unique<ChildProcess>(
      kNginx, std::vector<std::string>{"-p", p, "-c", p + "nginx.conf", "-e", p + "error.log"});
  auto answers = [this](uint16_t port) {
    RawHttp probe(port);
    if (!probe.Connected()) return false;
    probe.SetReadTimeoutMs(1000);
    return probe.Get(kAlivePath).body == token_;
  };
  // nginx reports a port it could not take, or anything else it refuses, and ends.
  // The bound is for an nginx that hangs, far above a loaded machine's start.
  for (int i = 0; i < 6000 && nginx->Running() && ErrorLog().find("[emerg]") == std::string::npos;
       ++i) {
    if (answers(originPort_) && answers(cachePort_)) {
      nginx_ = std::move(nginx);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Does nothing when nginx never started or has already been stopped. The logs stay readable until
// the object is destroyed.
void StaticWeb::Stop() {
  if (!nginx_) return;
  nginx_->Signal(SIGTERM);
  nginx_->Wait();
  nginx_.reset();
}

std::string StaticWeb::OriginUrl() const {
  return "http://127.0.0.1:" + std::to_string(originPort_) + options_.basePath;
}

std::string StaticWeb::CacheUrl() const {
  return "http://127.0.0.1:" + std::to_string(cachePort_) + options_.basePath;
}

// Reads the whole log again on each turn. After ten seconds it returns what there is, so a caller
// that needs atLeast entries must check the size.
std::vector<WebLogEntry> StaticWeb::ReadLog(const std::string& name, size_t atLeast) const {
  const auto until = std::chrono::steady_clock::now() + kLogWait;
  for (;;) {
    auto log = ParseLog(ReadAll(prefix_.Path() + name));
    if (log.size() >= atLeast || std::chrono::steady_clock::now() > until) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<WebLogEntry> StaticWeb::OriginLog(size_t atLeast) const {
  return ReadLog("origin.log", atLeast);
}

std::vector<WebLogEntry> StaticWeb::CacheLog(size_t atLeast) const {
  return ReadLog("cache.log", atLeast);
}

std::string StaticWeb::ErrorLog() const { return ReadAll(prefix_.Path() + "error.log"); }

uint64_t BytesSent(const std::vector<WebLogEntry>& log) {
  uint64_t sum = 0;
  for (const auto& e : log) sum += e.bytes;
  return sum;
}

uint64_t BodyBytesSent(const std::vector<WebLogEntry>& log) {
  uint64_t sum = 0;
  for (const auto& e : log) sum += e.bodyBytes;
  return sum;
}

}  // namespace qv::test
