// Which file a descriptor reads or writes, when it is a regular file: an
// input that is the very file standard output goes to would be fed by its
// own output, and grow until the disk is full.
// Tested by the end-to-end fault cases and, under a compatibility layer,
// by tests/e2e/wine_streams_test.sh.
#pragma once

#include <cstdint>
#include <optional>

namespace trawl {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The upper half of a file id of 128 bits (Windows on ReFS); 0 elsewhere.
  std::uint64_t inode_high = 0;
  // False where the system tells the file but not the volume it is on (a
  // descriptor handed in from outside a compatibility layer): the same
  // file on any volume is then taken to be this one, since refusing an
  // input is the safe side of not knowing.
  bool device_known = true;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.inode == b.inode && a.inode_high == b.inode_high &&
           (a.device == b.device || !a.device_known || !b.device_known);
  }
};

// None for anything but a regular file (a pipe, a terminal, a device), and
// when the system can't tell.
[[nodiscard]] std::optional<FileIdentity> regular_file_identity(int fd);

}  // namespace trawl
