#include "server/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace qv::server {

uint64_t RaiseDescriptorLimit(uint64_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return limit.rlim_cur;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                            ? static_cast<rlim_t>(needed)
                            : std::min(static_cast<rlim_t>(needed), limit.rlim_max);
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? wanted : limit.rlim_cur;
}

}  // namespace qv::server
