// The floor under every search of one file: its bytes brought in and
// memchr over them, as a search that never finds anything would; brought in
// by read() in 256 KiB blocks (the size trawl reads at once), or mapped.
//
//   trawl_floor FILE         read(), and scans for a zero byte (the text
//                            corpus has none); writes how many it found
//   trawl_floor -l FILE      stops at every line feed, as a line-by-line
//                            scan must, and writes how many lines it saw
//   trawl_floor -m FILE      the file mapped whole instead of read
//   trawl_floor -t N FILE    N threads, each its own range of the file
//                            (read by position, or with -m mapped)
// Which of read and map is the lower floor is the machine's answer to
// which reader trawl should have chosen.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t BLOCK = 256 * 1024;

struct Scan {
  char wanted;
  std::atomic<unsigned long long> found{0};
  std::atomic<bool> failed{false};
};

unsigned long long count(const char* at, const char* end, char wanted) {
  unsigned long long found = 0;
  while (const void* hit = std::memchr(at, wanted, static_cast<std::size_t>(end - at))) {
    ++found;
    at = static_cast<const char*>(hit) + 1;
  }
  return found;
}

void read_range(int fd, off_t from, off_t to, Scan& scan) {
  std::vector<char> block(BLOCK);
  unsigned long long found = 0;
  for (off_t at = from; at < to;) {
    const ssize_t got = pread(fd, block.data(), static_cast<std::size_t>(std::min<off_t>(BLOCK, to - at)), at);
    if (got <= 0) {
      if (got < 0) scan.failed = true;
      break;
    }
    found += count(block.data(), block.data() + got, scan.wanted);
    at += got;
  }
  scan.found += found;
}

void map_range(int fd, off_t from, off_t to, Scan& scan) {
  if (to <= from) return;
  const long page = sysconf(_SC_PAGESIZE);
  const off_t base = from / page * page;
  const std::size_t length = static_cast<std::size_t>(to - base);
  void* const map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, base);
  if (map == MAP_FAILED) {
    scan.failed = true;
    return;
  }
  (void)madvise(map, length, MADV_SEQUENTIAL);
  const char* const bytes = static_cast<const char*>(map);
  scan.found += count(bytes + (from - base), bytes + length, scan.wanted);
  munmap(map, length);
}

}  // namespace

int main(int argc, char** argv) {
  bool lines = false;
  bool mapped = false;
  unsigned threads = 0;  // 0: one, reading in order
  int arg = 1;
  for (; arg < argc - 1; ++arg) {
    const std::string_view option(argv[arg]);
    if (option == "-l") {
      lines = true;
    } else if (option == "-m") {
      mapped = true;
    } else if (option == "-t" && arg + 1 < argc - 1) {
      threads = static_cast<unsigned>(std::atoi(argv[++arg]));
    } else {
      break;
    }
  }
  if (arg != argc - 1) {
    std::fputs("usage: trawl_floor [-l] [-m] [-t THREADS] FILE\n", stderr);
    return 2;
  }
  const char* const name = argv[arg];
  const int fd = open(name, O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(name);
    return 2;
  }
  Scan scan;
  scan.wanted = lines ? '\n' : '\0';
  if (threads == 0 && !mapped) {
    static char block[BLOCK];
    ssize_t got;
    unsigned long long found = 0;
    while ((got = read(fd, block, BLOCK)) > 0) found += count(block, block + got, scan.wanted);
    if (got < 0) scan.failed = true;
    scan.found = found;
  } else {
    const unsigned n = threads == 0 ? 1 : threads;
    const off_t size = info.st_size;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < n; ++i) {
      const off_t from = size / n * i;
      const off_t to = i + 1 == n ? size : size / n * (i + 1);
      workers.emplace_back(mapped ? map_range : read_range, fd, from, to, std::ref(scan));
    }
    for (std::thread& worker : workers) worker.join();
  }
  close(fd);
  if (scan.failed) {
    std::perror(name);
    return 2;
  }
  std::printf("%llu\n", scan.found.load());
  return 0;
}
