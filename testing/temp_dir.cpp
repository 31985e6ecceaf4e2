/*
 * Makes a uniquely named directory, fills it on request and removes it on destruction; a second
 * type switches the working directory and switches it back. Failures are not thrown by the
 * destructors but show as an empty path or a false ok().
 */
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace trawl::testing {

TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string pattern = (error ? std::filesystem::path("/tmp") : base) / "trawl-test.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  if (path_.empty()) return {};
  std::string file = path_ + "/" + std::string(name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) return {};
  return file;
}

std::string TempDir::make_dir(std::string_view name) const {
  if (path_.empty()) return {};
  std::string dir = path_ + "/" + std::string(name);
  if (::mkdir(dir.c_str(), 0755) != 0) return {};
  return dir;
}

WorkingDir::WorkingDir(const std::string& dir) {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  // Without a known directory to return to, the change is not made.
  if (error) return;
  ok_ = ::chdir(dir.c_str()) == 0;
}

WorkingDir::~WorkingDir() {
  if (ok_) ok_ = ::chdir(previous_.c_str()) == 0;
}

}  // namespace trawl::testing
