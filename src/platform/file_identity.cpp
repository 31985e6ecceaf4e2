#include "platform/file_identity.h"

#include <sys/stat.h>

namespace trawl {

std::optional<FileIdentity> regular_file_identity(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace trawl
