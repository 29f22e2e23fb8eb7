// The clients of the server benchmark: many connections on one epoll
// thread, each checking then downloading per round, over our protocol or
// over HTTP/1.1 keep-alive, so both servers face the very same client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::bench {

enum class Protocol { kQuorvane, kHttp };

struct LoadTarget {
  Protocol protocol = Protocol::kQuorvane;
  uint16_t port = 0;
  std::string manifest;  // HTTP: path of the manifest; unused for ours
  std::string file;      // ours: manifest name; HTTP: path
};

struct RoundResult {
  std::string error;  // "" when every client finished
  uint64_t bytes = 0;
  uint64_t requests = 0;
};

class LoadClients {
 public:
  /// Opens every connection; raises std::runtime_error when one fails.
  LoadClients(const LoadTarget& target, int clients);
  ~LoadClients();
  LoadClients(const LoadClients&) = delete;
  LoadClients& operator=(const LoadClients&) = delete;

  /// Every client checks, then downloads the file; returns once all have,
  /// or with an error at the time limit.
  RoundResult Round(std::chrono::seconds limit);
  /// How long each check took so far, from its request to its reply's last
  /// byte, in microseconds.
  const std::vector<uint32_t>& CheckMicros() const { return checkMicros_; }

 private:
  struct Client;
  bool Start(Client& c, bool check);
  bool Receive(Client& c, RoundResult& result, int& pending);

  LoadTarget target_;
  int epoll_ = -1;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<char> buffer_;
  std::vector<uint32_t> checkMicros_;
};

}  // namespace qv::bench
