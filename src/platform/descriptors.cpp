#include "platform/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#if TRAWL_HAVE_PROC_SELF_FD
#include <dirent.h>

#include <charconv>
#include <cstring>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace trawl {
namespace {

// The limit is on the numbers, not on how many are open: an open takes the
// lowest free number, and fails when none is free below the limit. So what
// is counted is the descriptors open now below `limit`.
#if TRAWL_HAVE_PROC_SELF_FD
// Counted in /proc/self/fd, less the one that counting opens; none where
// the directory can't be read.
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
#else
// Every number below the limit asked of poll(), a batch a call: a number
// that no descriptor holds comes back POLLNVAL. None when poll() fails.
std::optional<std::size_t> descriptors_open(std::uint64_t limit) {
  constexpr std::size_t BATCH = 1024;
  if (limit > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  pollfd batch[BATCH];
  std::size_t count = 0;
  for (std::uint64_t first = 0; first < limit; first += BATCH) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(BATCH, limit - first));
    for (std::size_t i = 0; i < size; ++i) batch[i] = {static_cast<int>(first + i), 0, 0};
    int ready;
    do {
      ready = ::poll(batch, static_cast<nfds_t>(size), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::nullopt;
    count += static_cast<std::size_t>(
        std::count_if(batch, batch + size, [](const pollfd& polled) { return (polled.revents & POLLNVAL) == 0; }));
  }
  return count;
}
#endif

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
