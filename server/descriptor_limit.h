// The process's limit on open descriptors, which --max-connections needs
// room in: a connection holds its socket and, while sending, a file.
#pragma once

#include <cstdint>

namespace qv::server {

struct DescriptorLimit {
  uint64_t before = 0;  // the soft limit the process started with
  uint64_t now = 0;     // the soft limit in force
  uint64_t hard = 0;    // how far it may go; raising it needs privileges
};

/// Raises the soft limit towards needed, as far as the hard limit allows.
DescriptorLimit RaiseDescriptorLimit(uint64_t needed);

/// The soft limit in force now; 0 when it cannot be read or has none.
uint64_t CurrentDescriptorLimit();

/// Connections that fit in descriptors beside what a server of this many
/// loops holds anyway, at least one and at most wanted.
int ConnectionsAllowedBy(uint64_t descriptors, unsigned loops, int wanted);

/// Descriptors a server with this many connections may hold at once.
inline uint64_t DescriptorsFor(int maxConnections) {
  return 2 * static_cast<uint64_t>(maxConnections) + 64;
}

}  // namespace qv::server
