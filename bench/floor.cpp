// The floor under every search of one file: read() in 256 KiB blocks (the
// size trawl reads at once) and memchr over each, as a search that never
// finds anything would.
//
//   trawl_floor FILE       scans for a zero byte (the text corpus has none)
//                          and writes how many it found
//   trawl_floor -l FILE    stops at every line feed, as a line-by-line scan
//                          must, and writes how many lines it saw
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t BLOCK = 256 * 1024;

}  // namespace

int main(int argc, char** argv) {
  const bool lines = argc == 3 && std::string_view(argv[1]) == "-l";
  if (argc != 2 && !lines) {
    std::fputs("usage: trawl_floor [-l] FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[argc - 1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[argc - 1]);
    return 2;
  }
  static char block[BLOCK];
  const char wanted = lines ? '\n' : '\0';
  unsigned long long found = 0;
  ssize_t got;
  while ((got = read(fd, block, BLOCK)) > 0) {
    const char* at = block;
    const char* const end = block + got;
    while (const void* hit = std::memchr(at, wanted, static_cast<std::size_t>(end - at))) {
      ++found;
      at = static_cast<const char*>(hit) + 1;
    }
  }
  close(fd);
  if (got < 0) {
    std::perror(argv[argc - 1]);
    return 2;
  }
  std::printf("%llu\n", found);
  return 0;
}
