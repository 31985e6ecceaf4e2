#include "platform/cpus.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace trawl {

std::size_t usable_cpus() {
  // The process's affinity within its processor group: what `start
  // /affinity` or a job object allows it. A process whose threads span
  // several groups gets no mask; then every active processor counts.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
  }
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (active > 0) return active;
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace trawl
