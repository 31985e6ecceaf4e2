// The CPU quota read from the control groups: the process's own group and
// every group above it, cgroup v2 and v1, over a tree of files made here in
// place of the system's (never the machine's own, whose quota is whatever
// the machine has).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cpus.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

#if defined(_WIN32)
TEST(CpusTest, QuotaComesFromTheControlGroups) {
  GTEST_SKIP() << "control groups are Linux's; Windows caps a job object's CPU rate";
}
#else
struct Case {
  const char* name;
  const char* self;  // what /proc/self/cgroup holds; nullptr: no such file
  // Files under the tree's root, by path, with what they hold.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::size_t> quota;
};

// Writes `contents` at `path` under `dir`, making the directories on the way.
bool write_under(const TempDir& dir, const std::string& path, const std::string& contents) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)dir.make_dir(path.substr(0, slash));  // there already, from another file
  }
  return !dir.write(path, contents).empty();
}

TEST(CpusTest, QuotaComesFromTheControlGroups) {
  const Case cases[] = {
      {"v2, the group's own", "0::/app\n", {{"app/cpu.max", "150000 100000\n"}}, 2},
      {"v2, a fraction rounds up to one", "0::/app\n", {{"app/cpu.max", "20000 100000\n"}}, 1},
      {"v2, a whole number", "0::/app\n", {{"app/cpu.max", "400000 100000\n"}}, 4},
      {"v2, no quota", "0::/app\n", {{"app/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, the parent's, the group having none",
       "0::/a/b\n",
       {{"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}},
       3},
      {"v2, the tightest on the way up",
       "0::/a/b/c\n",
       {{"a/cpu.max", "200000 100000\n"}, {"a/b/cpu.max", "600000 100000\n"}, {"a/b/c/cpu.max", "max 100000\n"}},
       2},
      {"v2, the group tighter than its parent",
       "0::/a/b\n",
       {{"a/cpu.max", "800000 100000\n"}, {"a/b/cpu.max", "250000 50000\n"}},
       5},
      // In a container the tree is mounted from the container's own group,
      // which the path names from the host's root.
      {"v2, a path the mount does not hold", "0::/kubepods/pod1/ctr\n", {{"cpu.max", "300000 100000\n"}}, 3},
      {"v2, the root's alone", "0::/\n", {{"cpu.max", "100000 100000\n"}}, 1},
      {"v2, no cpu.max anywhere", "0::/app\n", {{"app/cgroup.procs", "1\n"}}, std::nullopt},
      {"v2 beside v1 hierarchies of other controllers",
       "12:memory:/x\n3:pids:/x\n0::/app\n",
       {{"app/cpu.max", "200000 100000\n"}},
       2},
      {"v1, cpu among the controllers",
       "4:cpu,cpuacct:/docker/abc\n2:memory:/docker/abc\n",
       {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, mounted as cpu only, a parent's quota",
       "4:cpuacct,cpu:/docker/abc\n",
       {{"cpu/docker/cpu.cfs_quota_us", "100000\n"},
        {"cpu/docker/cpu.cfs_period_us", "100000\n"},
        {"cpu/docker/abc/cpu.cfs_quota_us", "-1\n"},
        {"cpu/docker/abc/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1 and v2 both, the tighter",
       "1:cpu:/\n0::/app\n",
       {{"cpu/cpu.cfs_quota_us", "300000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}, {"app/cpu.max", "max 100000\n"}},
       3},
      {"v1, no quota",
       "4:cpu,cpuacct:/\n",
       {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1, cpuacct is not cpu",
       "4:cpuacct:/\n",
       {{"cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no file of the process's groups", nullptr, {{"cpu.max", "100000 100000\n"}}, std::nullopt},
      {"an empty file of groups", "", {{"cpu.max", "100000 100000\n"}}, std::nullopt},
      {"a line that is no group", "garbage\n0:/app\n", {{"app/cpu.max", "100000 100000\n"}}, std::nullopt},
      {"a cpu.max that is no quota", "0::/app\n", {{"app/cpu.max", "lots\n"}}, std::nullopt},
      {"a quota of no time", "0::/app\n", {{"app/cpu.max", "0 100000\n"}}, std::nullopt},
      {"a quota with no period", "0::/app\n", {{"app/cpu.max", "100000\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    CgroupFiles files;
    files.root = dir.make_dir("root");
    files.self = dir.path() + "/self";
    ASSERT_FALSE(files.root.empty());
    if (c.self != nullptr) {
      ASSERT_TRUE(write_under(dir, "self", c.self));
    }
    for (const auto& [path, contents] : c.files) {
      ASSERT_TRUE(write_under(dir, "root/" + path, contents)) << path;
    }
    EXPECT_EQ(cgroup_cpu_quota(files), c.quota);
  }
}
#endif

}  // namespace
}  // namespace trawl::testing
