#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace trawl {
namespace {

// The descriptors open now below `limit`, counted in /proc/self/fd, less
// the one that counting opens; none where there is no such directory. The
// limit is on the numbers, not on how many are open: an open takes the
// lowest free number, and fails when none is free below the limit.
std::optional<std::size_t> descriptors_open(std::uint64_t limit) {
  const int counting = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (counting < 0) return std::nullopt;
  DIR* const dir = ::fdopendir(counting);
  if (dir == nullptr) {
    ::close(counting);
    return std::nullopt;
  }
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::uint64_t fd = 0;
    const char* const name = entry->d_name;
    const auto [end, error] = std::from_chars(name, name + std::strlen(name), fd);
    if (error == std::errc() && *end == '\0' && fd < limit && fd != static_cast<std::uint64_t>(counting)) ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

std::optional<std::size_t> descriptors_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  const auto open = descriptors_open(most);
  if (!open) return std::nullopt;
  return static_cast<std::size_t>(most > *open ? most - *open : 0);
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace trawl
