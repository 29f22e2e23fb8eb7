// One line on standard error per event, written whole by one call so lines
// from several loops never mix.
#pragma once

#include <string>

namespace qv::server {

class EventLog {
 public:
  explicit EventLog(bool quiet, int fd = 2) : quiet_(quiet), fd_(fd) {}

  /// A connection event: opened, closed and why, a refused request.
  void Event(const std::string& line) const;
  /// Start, republish and stop; written even when quiet.
  void Notice(const std::string& line) const;

 private:
  void Write(const std::string& line) const;

  bool quiet_;
  int fd_;
};

}  // namespace qv::server
