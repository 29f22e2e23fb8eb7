// Settings of quorvane-server and their command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/release.h"

namespace qv::server {

struct ServerOptions {
  PublishSettings publish;
  std::string bind = "127.0.0.1";
  uint16_t port = 9000;
  int maxConnections = 4096;
  /// Connections from one address that have not completed a request; 0: no cap.
  int maxPerAddress = 64;
  /// An updater keeps its connection while its user reads the list.
  std::chrono::milliseconds idleTimeout = std::chrono::hours(24);
  /// Never shortened below this as the server fills: a user reading the
  /// list of updates before the click that downloads.
  std::chrono::milliseconds idleFloor = std::chrono::seconds(120);
  /// A new connection counts against maxPerAddress once silent this long:
  /// far above a round trip, so a burst that sends its checks is served.
  std::chrono::milliseconds addressGrace = std::chrono::seconds(3);
  /// Longest time a request frame may stay half-sent, and a new connection
  /// may stay without one.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  /// A reply the client stops reading is given up after this long.
  std::chrono::milliseconds sendTimeout = std::chrono::seconds(300);
  uint32_t maxNameBytes = 32768;
  unsigned loops = 0;  // event loop threads; 0 is one per core
  bool quiet = false;
};

/// Raises UsageError for an unknown option, a bad value or no --root.
ServerOptions ParseServerOptions(const std::vector<std::string>& args);

/// The usage text of quorvane-server.
const char* ServerUsage();

}  // namespace qv::server
