/*
 * Counts the CPUs in the calling thread's affinity mask, or else asks the standard library.
 */
#include "platform/cpus.h"

#include <sched.h>

#include <thread>

namespace trawl {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  // Zero means the count is unknown.
  return count > 0 ? count : 1;
}

}  // namespace trawl
