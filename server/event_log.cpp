#include "server/event_log.h"

#include <unistd.h>

#include <ctime>

namespace qv::server {

void EventLog::Event(const std::string& line) const {
  if (!quiet_) Write(line);
}

void EventLog::Notice(const std::string& line) const { Write(line); }

void EventLog::Write(const std::string& line) const {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
  std::string out(stamp, n);
  out += line;
  out += '\n';
  // A log that cannot be written must not stop the serving.
  [[maybe_unused]] const ssize_t written = ::write(fd_, out.data(), out.size());
}

}  // namespace qv::server
