#include "platform/parallel.h"

#include <windows.h>

#include <bit>

namespace qv {

unsigned CoreCount() {
  // A process held to some cores of its group has them in its mask; one
  // free to run anywhere may use every group's cores (the mask then covers
  // one group only, or is 0 when the process already spans several).
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0 &&
      process != system)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<unsigned>(all) : 1u;
}

}  // namespace qv
