#include "platform/cpus.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace trawl {

std::size_t affinity_cpus() {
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

std::optional<std::size_t> cpu_quota() {
  // A job object's hard cap on CPU time, in hundredths of a percent of
  // every processor of the machine; a job without one, or no job, is no
  // quota.
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr)) {
    return std::nullopt;
  }
  constexpr DWORD capped = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
  if ((rate.ControlFlags & capped) != capped || (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED) != 0 ||
      rate.CpuRate == 0) {
    return std::nullopt;
  }
  const unsigned long long all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (all == 0) return std::nullopt;
  constexpr unsigned long long whole = 10000;
  return static_cast<std::size_t>(std::max<unsigned long long>(1, (rate.CpuRate * all + whole - 1) / whole));
}

}  // namespace trawl
