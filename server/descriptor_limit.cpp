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

}  // namespace qv::server
