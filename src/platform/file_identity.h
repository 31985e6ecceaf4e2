// Which file a descriptor reads or writes, when it is a regular file: an
// input that is the very file standard output goes to would be fed by its
// own output, and grow until the disk is full.
// Tested by the end-to-end fault cases.
#pragma once

#include <cstdint>
#include <optional>

namespace trawl {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// None for anything but a regular file (a pipe, a terminal, a device), and
// when the system can't tell.
[[nodiscard]] std::optional<FileIdentity> regular_file_identity(int fd);

}  // namespace trawl
