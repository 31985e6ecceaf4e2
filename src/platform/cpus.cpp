#include "platform/cpus.h"

#if TRAWL_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif

#include <thread>

namespace trawl {

std::size_t usable_cpus() {
#if TRAWL_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  // Without an affinity mask to ask (macOS, FreeBSD's is cpuset_getaffinity
  // and not looked at), every CPU the system reports.
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace trawl
