/*
 * Makes directories and files for tests, with one version for Windows and one for POSIX, and
 * reports failure through empty paths or ok(). A TempDir whose constructor failed keeps an empty
 * path, which its other methods check first. WorkingDir changes the directory of the whole
 * process, so one that enters a TempDir should be declared after it, to leave before the removal.
 */
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <process.h>

#include <atomic>
#include <fstream>
#endif

#include <filesystem>
#include <system_error>
#include <vector>

namespace trawl::testing {

#if defined(_WIN32)
// No mkdtemp: a name of this process's own, made with a number until one is
// new. Paths are given in UTF-8, as the program takes its arguments there.
TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return;
  // Shared by all values in the process, and atomic so that threads making directories at once
  // draw different numbers.
  static std::atomic<unsigned> serial{0};
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path dir =
        base / ("trawl-test." + std::to_string(::_getpid()) + "." + std::to_string(serial.fetch_add(1)));
    // False for a name that already exists, which sends the loop on to the next number.
    if (std::filesystem::create_directory(dir, error)) {
      const std::u8string name = dir.generic_u8string();
      path_.assign(name.begin(), name.end());
      return;
    }
  }
}
#else
TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string pattern = (error ? std::filesystem::path("/tmp") : base) / "trawl-test.XXXXXX";
  // mkdtemp writes the name it chose over the X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
}
#endif

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Taking the error here keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

#if defined(_WIN32)
namespace {
// A path built from plain char would be read in the system's code page on Windows; char8_t marks
// the bytes as UTF-8.
std::filesystem::path utf8_path(std::string_view name) { return std::u8string(name.begin(), name.end()); }
}  // namespace

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  if (path_.empty()) return {};
  std::string file = path_ + "/" + std::string(name);
  std::ofstream out(utf8_path(file), std::ios::binary | std::ios::trunc);
  if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) return {};
  out.close();
  // Closing can fail too, so the stream is tested once more before the path is given out.
  return out ? file : std::string();
}

std::string TempDir::make_dir(std::string_view name) const {
  if (path_.empty()) return {};
  std::string dir = path_ + "/" + std::string(name);
  std::error_code error;
  // A directory that already exists counts as a failure, as it does with mkdir.
  if (!std::filesystem::create_directory(utf8_path(dir), error)) return {};
  return dir;
}
#else
std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  if (path_.empty()) return {};
  std::string file = path_ + "/" + std::string(name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  std::size_t done = 0;
  // One write may take only some of the bytes, so it goes on from where the last stopped. Empty
  // `bytes` skip the loop and leave an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return {};
  return file;
}

std::string TempDir::make_dir(std::string_view name) const {
  if (path_.empty()) return {};
  std::string dir = path_ + "/" + std::string(name);
  if (::mkdir(dir.c_str(), 0755) != 0) return {};
  return dir;
}

#endif

WorkingDir::WorkingDir(const std::string& dir) {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  // Without a directory to go back to, it doesn't move at all.
  if (error) return;
  ok_ = ::chdir(dir.c_str()) == 0;
}

WorkingDir::~WorkingDir() {
  if (ok_) ok_ = ::chdir(previous_.c_str()) == 0;
}

}  // namespace trawl::testing
