// Starting a child by fork and exec: everything the child needs (its argv,
// its environment, the descriptors of its streams) is made before the fork,
// so that between fork and exec it makes only plain system calls. A step
// that fails there is written, with its errno, to a close-on-exec pipe the
// parent reads before it goes on: nothing read means the exec happened.
//
// Calls only some systems have (pipe2, memfd_create, pidfd_open,
// F_SETPIPE_SZ) are used where the configure found them (TRAWL_HAVE_*), and
// plain POSIX in their place elsewhere, or everywhere when the build asks
// for every fallback (TRAWL_POSIX_FALLBACKS).
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing_emulator.h"

extern char** environ;

namespace trawl::testing {
namespace {

constexpr std::size_t READ_SIZE = 64 * 1024;
// How often a wait looks at the child where the system can't say when it
// ends (no pidfd): only how soon a wait notices, never an outcome.
constexpr int POLL_STEP_MS = 10;

// The steps between fork and exec, as the report pipe names them.
enum class Step : int { STREAMS, DIRECTORY, LIMIT, LIMIT_IGNORED, EXEC };

struct Report {
  Step step;
  int error;
};

std::string describe(Step step, const Command& command) {
  switch (step) {
    case Step::STREAMS: return "can't set up the standard streams";
    case Step::DIRECTORY: return "can't change to " + command.dir;
    case Step::LIMIT: return "can't set a resource limit";
    case Step::LIMIT_IGNORED: return "a resource limit was taken, then not applied";
    case Step::EXEC: return "can't run " + command.argv[0];
  }
  return "?";
}

// `fd` moved above the standard descriptors, close-on-exec; -1 stays -1.
int high(int fd) {
  if (fd < 0) return -1;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A descriptor that polls readable once `pid` has ended, or -1 where the
// system has none (valgrind, for one, doesn't know the call: it is tried
// once, not once a child, each time with a warning).
int pidfd_of(pid_t pid) {
#if TRAWL_HAVE_PIDFD_OPEN
  static const bool known = [] {
    const int probe = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (probe >= 0) ::close(probe);
    return probe >= 0;
  }();
  if (known) return high(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  (void)pid;
  return -1;
}

// Both ends of a new pipe, close-on-exec and above the standard three.
bool make_pipe(int ends[2]) {
#if TRAWL_HAVE_PIPE2
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
#else
  // Made close-on-exec at once by high(). A child forked by another thread
  // in between would inherit the ends; no test starts children from two
  // threads at once.
  if (::pipe(ends) != 0) return false;
#endif
  ends[0] = high(ends[0]);
  ends[1] = high(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  close_fd(ends[0]);
  close_fd(ends[1]);
  return false;
}

// A new regular file that no name reaches: in memory where the system can
// make one, else made in the temporary directory and unlinked at once.
int unnamed_file(const char* name) {
#if TRAWL_HAVE_MEMFD_CREATE
  return high(::memfd_create(name, MFD_CLOEXEC));
#else
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name + ".XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  return high(fd);
#endif
}

// An unnamed regular file holding `bytes`, at offset 0.
int memory_file(const char* name, std::string_view bytes) {
  const int fd = unnamed_file(name);
  if (fd < 0) return -1;
  if (!write_all(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string whole_file(int fd) {
  std::string bytes;
  char buffer[READ_SIZE];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// The child's end of an output, and the parent's where it keeps one: the
// pipe's read end, or the file it reads afterwards. False on failure.
bool open_output(const StreamTo& to, int& child_end, int& parent_pipe, int& parent_file, const char* name) {
  switch (to.kind) {
    case StreamTo::Kind::FILE:
      parent_file = memory_file(name, {});
      child_end = parent_file;
      return parent_file >= 0;
    case StreamTo::Kind::PIPE: {
      int ends[2];
      if (!make_pipe(ends)) return false;
      parent_pipe = ends[0];
      child_end = ends[1];
#if TRAWL_HAVE_F_SETPIPE_SZ
      // Best effort: the system may round the size or refuse it.
      if (to.pipe_size > 0) (void)::fcntl(child_end, F_SETPIPE_SZ, to.pipe_size);
#endif
      return true;
    }
    case StreamTo::Kind::FD:
      child_end = to.descriptor < 0 ? -1 : ::fcntl(to.descriptor, F_DUPFD_CLOEXEC, 3);
      return child_end >= 0;
  }
  return false;
}

// The test's environment with each of `additions` in place of the variable
// of its name.
std::vector<std::string> environment(const std::vector<std::string>& additions) {
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = name_of(*entry);
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const std::string& addition) { return name_of(addition) == name; });
    if (!replaced) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), additions.begin(), additions.end());
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The program under the build's emulator: `argv` after the emulator's own
// words; empty where the build runs its programs itself.
std::vector<char*> emulated(const std::vector<char*>& argv) {
  std::vector<char*> list;
  if (EMULATOR_WORDS[0] == nullptr) return list;
  for (const char* const* word = EMULATOR_WORDS; *word != nullptr; ++word) list.push_back(const_cast<char*>(*word));
  list.insert(list.end(), argv.begin(), argv.end());
  return list;
}

// In the child, from fork to exec: plain system calls only, no allocation.
[[noreturn]] void become(const Command& command, int in, int out, int err, int report, char* const* argv,
                         char* const* emulated_argv, char* const* envp) {
  const auto fail = [report](Step step) {
    const Report sent{step, errno};
    (void)!::write(report, &sent, sizeof sent);
    ::_exit(127);
  };
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (in >= 0) {
    if (::dup2(in, STDIN_FILENO) < 0) fail(Step::STREAMS);
  } else {
    ::close(STDIN_FILENO);
  }
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) fail(Step::STREAMS);
  if (!command.dir.empty() && ::chdir(command.dir.c_str()) != 0) fail(Step::DIRECTORY);
  for (const Limit& limit : command.limits) {
    const rlimit bound{limit.value, limit.value};
    if (::setrlimit(limit.resource, &bound) != 0) fail(Step::LIMIT);
    // qemu-user, for one, takes the address-space limits of the program
    // it runs and keeps its own.
    rlimit now{};
    if (::getrlimit(limit.resource, &now) != 0 || now.rlim_cur != limit.value) {
      errno = ENOTSUP;
      fail(Step::LIMIT_IGNORED);
    }
  }
  ::execve(argv[0], argv, envp);
  // A program the system can't run itself is one of this build's own, for
  // another machine: it runs under the emulator, as ctest runs the tests.
  if (errno == ENOEXEC && emulated_argv != nullptr) ::execve(emulated_argv[0], emulated_argv, envp);
  fail(Step::EXEC);
  ::_exit(127);  // not reached: fail() ends the child
}

}  // namespace

Child::Child(const Command& command)
    : out_keep_(command.out.keep),
      err_keep_(command.err.keep),
      deadline_(std::chrono::steady_clock::now() + command.hang_after) {
  if (command.argv.empty()) {
    trouble_ = "no program to run";
    return;
  }
  if (!command.line.empty()) {
    trouble_ = "can't give a command line as one text: POSIX takes an argument vector";
    return;
  }
  int child_in = -1;
  int child_out = -1;
  int child_err = -1;
  bool ready = true;
  switch (command.in.kind) {
    case StdinFrom::Kind::BYTES:
      child_in = memory_file("trawl-test-stdin", command.in.text);
      ready = child_in >= 0;
      break;
    case StdinFrom::Kind::CLOSED: break;
    case StdinFrom::Kind::FD:
      child_in = command.in.descriptor < 0 ? -1 : ::fcntl(command.in.descriptor, F_DUPFD_CLOEXEC, 3);
      ready = child_in >= 0;
      break;
    case StdinFrom::Kind::PIPE: {
      std::signal(SIGPIPE, SIG_IGN);
      int ends[2];
      ready = make_pipe(ends);
      if (ready) {
        child_in = ends[0];
        in_ = ends[1];
      }
      break;
    }
  }
  ready = ready && open_output(command.out, child_out, out_, out_file_, "trawl-test-stdout");
  ready = ready && open_output(command.err, child_err, err_, err_file_, "trawl-test-stderr");

  std::vector<std::string> argv_texts = command.argv;
  std::vector<std::string> env_texts = environment(command.env);
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);
  std::vector<char*> under_emulator = emulated(argv);
  int report[2] = {-1, -1};
  if (ready && make_pipe(report)) {
    // Whatever the test's stdio holds is written now, not once more by a
    // child whose exit flushes its copy (valgrind's exit does).
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      become(command, child_in, child_out, child_err, report[1], argv.data(),
             under_emulator.empty() ? nullptr : under_emulator.data(), envp.data());
    }
  }
  const int error = errno;
  // The child has its own copies now; the parent keeps only its ends.
  if (child_in >= 0) ::close(child_in);
  if (child_out >= 0 && child_out != out_file_) ::close(child_out);
  if (child_err >= 0 && child_err != err_file_) ::close(child_err);
  close_fd(report[1]);
  if (pid_ < 0) {
    trouble_ = std::string(ready ? "can't start a process: " : "can't set up the standard streams: ") +
               std::strerror(error);
    close_fd(report[0]);
    return;
  }
  Report received{};
  ssize_t got = 0;
  while ((got = ::read(report[0], &received, sizeof received)) < 0 && errno == EINTR) {
  }
  close_fd(report[0]);
  if (got == static_cast<ssize_t>(sizeof received)) {
    trouble_ = describe(received.step, command) + ": " + std::strerror(received.error);
    if (received.step == Step::EXEC) finished_.exec_error = received.error;
  }
  pidfd_ = pidfd_of(pid_);
  if (command.out.kind == StreamTo::Kind::PIPE && out_keep_ == 0) close_out();
  if (command.err.kind == StreamTo::Kind::PIPE && err_keep_ == 0) close_fd(err_);
}

Child::~Child() {
  close_in();
  close_out();
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(pidfd_);
  close_fd(out_file_);
  close_fd(err_file_);
}

void Child::close_in() { close_fd(in_); }

void Child::close_out() { close_fd(out_); }

bool Child::signal(int signal) { return pid_ > 0 && !reaped_ && ::kill(pid_, signal) == 0; }

Finished Child::wait() {
  finished_.trouble = trouble_;
  if (pid_ < 0 || reaped_) return finished_;
  close_in();
  const auto reap = [this](int options) {
    int status = 0;
    pid_t done = -1;
    while ((done = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (done != pid_) return;
    reaped_ = true;
    if (WIFEXITED(status)) {
      finished_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      finished_.signal = WTERMSIG(status);
      finished_.status = 128 + finished_.signal;
    }
  };
  // Reads what one pipe holds now, closing it at its end or at its keep.
  const auto take = [](int& fd, std::string& into, std::size_t& keep) {
    char buffer[READ_SIZE];
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, keep));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      keep -= static_cast<std::size_t>(got);
    }
    if (got <= 0 || keep == 0) close_fd(fd);
  };
  for (;;) {
    if (!reaped_) reap(WNOHANG);
    if (reaped_ && out_ < 0 && err_ < 0) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Killed whether or not it was the child that held the pipes open:
      // what it started may have outlived it.
      finished_.hung = true;
      if (!reaped_) ::kill(pid_, SIGKILL);
      if (!reaped_) reap(0);
      close_out();
      close_fd(err_);
      break;
    }
    int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    if (!reaped_ && pidfd_ < 0) timeout = std::min(timeout, POLL_STEP_MS);
    pollfd polled[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {reaped_ ? -1 : pidfd_, POLLIN, 0}};
    if (::poll(polled, 3, timeout) < 0 && errno != EINTR) {
      finished_.trouble = std::string("can't wait for the child: ") + std::strerror(errno);
      break;
    }
    if (out_ >= 0 && polled[0].revents != 0) take(out_, finished_.out, out_keep_);
    if (err_ >= 0 && polled[1].revents != 0) take(err_, finished_.err, err_keep_);
  }
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  if (out_file_ >= 0) finished_.out = whole_file(out_file_);
  if (err_file_ >= 0) finished_.err = whole_file(err_file_);
  return finished_;
}

bool runs_under_emulator() { return EMULATOR_WORDS[0] != nullptr; }

std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  for (const char* const* word = EMULATOR_WORDS; *word != nullptr; ++word) words.emplace_back(*word);
  return words;
}

Finished run(const Command& command) {
  Child child(command);
  return child.wait();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::string read_until(int fd, std::string_view text, std::chrono::milliseconds bound) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd polled{fd, POLLIN, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[READ_SIZE];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

}  // namespace trawl::testing
