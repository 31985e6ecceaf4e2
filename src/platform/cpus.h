// The processors this process may run on, and the share of them it may
// use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace trawl {

// The CPUs in this process's affinity mask (what taskset or a container
// allows it), not the machine's count; at least 1.
[[nodiscard]] std::size_t affinity_cpus();

// The CPUs' worth of time this process may use, where a CPU quota says
// (a container's CPU limit), rounded up; none where no quota applies.
[[nodiscard]] std::optional<std::size_t> cpu_quota();

// The CPUs this process may run on and use: its affinity, and never more
// than its quota; at least 1. Threads past the quota would only take turns
// on the time it allows, and each turn lost by a thread whose range the
// others wait on stalls them all.
[[nodiscard]] inline std::size_t usable_cpus() {
  const std::size_t cpus = affinity_cpus();
  const std::optional<std::size_t> quota = cpu_quota();
  return quota ? std::min(cpus, *quota) : cpus;
}

#if !defined(_WIN32)
// Where the control groups are read, so that tests can stand a tree of
// files in for the system's.
struct CgroupFiles {
  std::string self = "/proc/self/cgroup";  // the process's groups
  std::string root = "/sys/fs/cgroup";     // where their tree is mounted
};

// The quota of the process's group and of every group above it, the
// smallest, in CPUs rounded up (cgroup v2 `cpu.max`, else v1
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`); none where no group has one
// or the files can't be read.
[[nodiscard]] std::optional<std::size_t> cgroup_cpu_quota(const CgroupFiles& files);
#endif

}  // namespace trawl
