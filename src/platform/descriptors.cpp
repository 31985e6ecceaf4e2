#include "platform/descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>

namespace trawl {
namespace {

// The descriptors open now, counted in /proc/self/fd, less the one that
// counting opens; none where there is no such directory.
std::optional<std::size_t> descriptors_open() {
  DIR* const dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;
}

}  // namespace

std::optional<std::size_t> descriptors_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto open = descriptors_open();
  if (!open) return std::nullopt;
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  return most > *open ? most - *open : 0;
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace trawl
