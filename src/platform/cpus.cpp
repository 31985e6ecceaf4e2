#include "platform/cpus.h"

#if TRAWL_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <thread>

namespace trawl {
namespace {

// The whole of a small file of the system's (a control group's), or none.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  // Such a file is a few lines: one past 64 KiB is not one.
  while (text.size() < (64U << 10) && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  return text;
}

// A decimal number the whole of `text` spells, or none.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// CPUs of `quota` microseconds in each `period`, rounded up: a quota of
// one and a half CPUs is two threads, each busy a share of the time.
std::optional<std::size_t> cpus_of(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<std::size_t>(std::max<std::int64_t>(1, quota / period + (quota % period != 0)));
}

// cgroup v2: "QUOTA PERIOD", or "max PERIOD" for none.
std::optional<std::size_t> v2_quota(const std::string& dir) {
  const auto text = read_small_file(dir + "/cpu.max");
  if (!text) return std::nullopt;
  const std::string_view line = trimmed(*text);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = number(line.substr(0, space));
  const auto period = number(line.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max", or unreadable
  return cpus_of(*quota, *period);
}

// cgroup v1: the quota and the period in files of their own; -1 for none.
std::optional<std::size_t> v1_quota(const std::string& dir) {
  const auto quota_text = read_small_file(dir + "/cpu.cfs_quota_us");
  const auto period_text = read_small_file(dir + "/cpu.cfs_period_us");
  if (!quota_text || !period_text) return std::nullopt;
  const auto quota = number(trimmed(*quota_text));
  const auto period = number(trimmed(*period_text));
  if (!quota || !period) return std::nullopt;
  return cpus_of(*quota, *period);
}

std::optional<std::size_t> smaller(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The smallest quota of the group `path` (as /proc/self/cgroup names it)
// under the tree `mount` and of each group above it up to the tree's root.
// A group limits every group below it, so the process may use no more than
// the tightest on the way up. In a container the tree is mounted from the
// container's own group, which the path names from the host's root: where
// the path is not found under the mount, the mount's root is the process's
// group.
template <class Quota>
std::optional<std::size_t> walk_up(const std::string& mount, std::string_view path, Quota quota) {
  std::string group(path);
  while (!group.empty() && group.back() == '/') group.pop_back();
  if (!group.empty() && ::access((mount + group).c_str(), F_OK) != 0) group.clear();
  std::optional<std::size_t> least;
  for (;;) {
    least = smaller(least, quota(mount + group));
    if (group.empty()) return least;
    group.erase(group.rfind('/'));
  }
}

}  // namespace

std::optional<std::size_t> cgroup_cpu_quota(const CgroupFiles& files) {
  const auto self = read_small_file(files.self);
  if (!self) return std::nullopt;
  // Each line: "ID:CONTROLLERS:PATH"; cgroup v2's is "0::PATH", v1 has a
  // line for each hierarchy, "cpu" among the controllers of one. A system
  // may have both (v1 hierarchies beside the v2 one): the tighter quota.
  std::optional<std::size_t> least;
  std::string_view rest(*self);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') continue;
    if (controllers.empty()) {
      if (line.substr(0, first) == "0") least = smaller(least, walk_up(files.root, path, v2_quota));
      continue;
    }
    // v1: the hierarchy holds "cpu" when it is one of its comma-separated
    // controllers; it is mounted under the list's name (cpu,cpuacct), often
    // also under "cpu".
    bool cpu = false;
    for (std::string_view list = controllers; !list.empty();) {
      const std::size_t comma = std::min(list.find(','), list.size());
      cpu = cpu || list.substr(0, comma) == "cpu";
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
    if (!cpu) continue;
    for (const std::string& mount : {files.root + "/" + std::string(controllers), files.root + "/cpu"}) {
      if (::access(mount.c_str(), F_OK) == 0) {
        least = smaller(least, walk_up(mount, path, v1_quota));
        break;
      }
    }
  }
  return least;
}

std::size_t affinity_cpus() {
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

// Control groups are Linux's; elsewhere the files are not there.
std::optional<std::size_t> cpu_quota() { return cgroup_cpu_quota(CgroupFiles{}); }

}  // namespace trawl
