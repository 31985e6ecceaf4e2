// One run of a command for the parallel rows of bench/compare.sh: what
// /usr/bin/time -f '%e %M' says (elapsed seconds, peak resident set in KiB)
// and, besides, the most threads the command was seen running at once, read
// from /proc/PID/status every 200 microseconds while it runs. The poll
// sleeps between looks, so it takes next to nothing from the cores the
// command runs on; a thread that lives less than a poll can be missed.
//
//   trawl_probe OUT COMMAND [ARG...]   writes "SECONDS KIB THREADS" to OUT
//
// The command keeps this program's standard streams; its exit status is
// passed on.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The "Threads:" figure of a live process, or 0 when it can't be read.
int threads_of(const char* status_path) {
  const int fd = open(status_path, O_RDONLY);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got <= 0) return 0;
  buffer[got] = '\0';
  const char* line = std::strstr(buffer, "\nThreads:");
  return line != nullptr ? std::atoi(line + 9) : 0;
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: trawl_probe OUT COMMAND [ARG...]\n", stderr);
    return 2;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  char status_path[64];
  std::snprintf(status_path, sizeof status_path, "/proc/%d/status", static_cast<int>(child));
  int most = 1;
  int status = 0;
  rusage usage{};
  const timespec pause{0, 200 * 1000};
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0) {
      std::perror("wait4");
      return 2;
    }
    const int threads = threads_of(status_path);
    if (threads > most) most = threads;
    nanosleep(&pause, nullptr);
  }
  const double elapsed = seconds_since(start);
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(out, "%.3f %ld %d\n", elapsed, usage.ru_maxrss, most);
  std::fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
