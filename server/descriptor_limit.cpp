#include "server/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace qv::server {

DescriptorLimit RaiseDescriptorLimit(uint64_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  DescriptorLimit result{limit.rlim_cur, limit.rlim_cur, limit.rlim_max};
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return result;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                            ? static_cast<rlim_t>(needed)
                            : std::min(static_cast<rlim_t>(needed), limit.rlim_max);
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) result.now = wanted;
  return result;
}

uint64_t CurrentDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

// Held back from connections: 16 for the standard streams, the log, the
// listening socket, the stop event and the files a republish reads at once;
// an epoll and a wake event per loop; and an eighth of the limit for the
// files replies are sending, since most connections idle with only their
// socket. Past that, a failed accept makes room as the full server does.
int ConnectionsAllowedBy(uint64_t descriptors, unsigned loops, int wanted) {
  if (descriptors == 0) return wanted;
  const uint64_t reserve = 16 + 2 * static_cast<uint64_t>(loops) + descriptors / 8;
  if (descriptors <= reserve) return 1;
  return static_cast<int>(
      std::clamp<uint64_t>(descriptors - reserve, 1, static_cast<uint64_t>(wanted)));
}

}  // namespace qv::server
