// A file in memory that the program can open by name, for the targets that
// need a pattern file or an input file: the code under test opens what the
// user named, so the bytes must be reachable through a path. A memfd under
// /proc/self/fd leaves nothing behind in the file system, and each open by
// name starts reading at offset 0.
#pragma once

#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace trawl::fuzzing {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("trawl-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) __builtin_trap();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Makes `bytes` the whole content of the file.
  void fill(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0) __builtin_trap();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace trawl::fuzzing
