// The program between two pipes while its input is still arriving, as in
// `tail -f log | trawl ERR | tee alerts`: each selected line must have come
// out of the far pipe before the next input line is even sent, from standard
// input and from a named pipe, on one core and on threads; and the whole
// output and the status must be those of any other run. Every wait for
// output is bounded, and one that runs out is a hang, not a slow run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace trawl::e2e {
namespace {

// Far beyond any wait here, even on a loaded machine: it only tells a hang.
constexpr auto HANG = std::chrono::seconds(20);

const std::string BANNER_START = "TRAWL - ";
const std::string LISTING =
    "LITCHAR  at: 0x1,lchar = E, next = 0x2\n"
    "LITCHAR  at: 0x2,lchar = R, next = 0x3\n"
    "LITCHAR  at: 0x3,lchar = R, next = 0x0\n"
    "\n" +
    std::string(50, '-') + "\n";

// ---------------------------------------------------------------------------
// The program as a child process with pipes on its three standard streams,
// started in `dir` with TRAWL_THREADS set. Killed if the test leaves it
// running. (Local to this test until the shared runner serves it.)
class Child {
 public:
  Child(const std::string& dir, const std::vector<std::string>& args, const std::string& threads) {
    std::vector<std::string> argv_text{TRAWL_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TRAWL_THREADS=", 14) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("TRAWL_THREADS=" + threads);
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";  // the process is ending anyway: its descriptors go with it
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exec from here on.
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(dir.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    for (const int fd : {out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] bool feed(const std::string& bytes) const { return write_all(in_, bytes); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Reads standard output until it holds at least `size` bytes, or to its
  // end; false when that takes longer than HANG.
  bool read_output(std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + HANG;
    while (out_ >= 0 && out.size() < size) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(out_);
        out_ = -1;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // Reads standard output and standard error to their ends and reaps the
  // child: its status, none on a hang.
  std::optional<int> finish() {
    if (!read_output(SIZE_MAX)) return std::nullopt;
    char buffer[4096];
    for (ssize_t got; (got = ::read(err_, buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(got));
    const std::optional<int> status = wait();
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  std::string out;
  std::string err;

 private:
  static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
  std::optional<int> wait() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (got <= 0) return std::nullopt;
    return status;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Opens the named pipe `path` for writing once the program has opened it
// for reading; -1 when it does not within HANG.
int open_writer(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + HANG;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---------------------------------------------------------------------------

struct Step {
  std::string feed;      // bytes written to the input
  std::string expected;  // all the output by then, before more is written
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string threads;
  // The input is the named pipe "live" (else standard input); what the
  // output holds before the program can even open it, when that is known.
  bool named = false;
  std::optional<std::string> before_open = std::nullopt;
  std::vector<Step> steps = {};
  std::string expected = {};  // the whole output
  int status = 0;
};

std::vector<Case> cases() {
  const std::vector<Step> plain = {
      {"", LISTING},
      {"ERR 1\n", LISTING + "ERR 1\n"},
      // A line not selected and a partial line hold nothing back.
      {"no\nERR 2", LISTING + "ERR 1\n"},
      {"\n", LISTING + "ERR 1\nERR 2\n"},
  };
  std::vector<Step> numbered = plain;
  numbered[1].expected = LISTING + "001:ERR 1\n";
  numbered[2].expected = numbered[1].expected;
  numbered[3].expected = LISTING + "001:ERR 1\n003:ERR 2\n";
  const std::string old = LISTING + "old.log:x ERR old\n";
  const std::vector<Step> after_old = {
      {"", old},
      {"ERR 1\n", old + "live:ERR 1\n"},
      {"ERR 2\n", old + "live:ERR 1\nlive:ERR 2\n"},
  };
  return {
      {"standard input", {"ERR"}, "1", false, std::nullopt, plain, LISTING + "ERR 1\nERR 2\n"},
      {"named pipe", {"-n", "ERR", "live"}, "1", true, LISTING, numbered, numbered.back().expected},
      {"named pipe on threads", {"-n", "ERR", "live"}, "4", true, std::nullopt, numbered,
       numbered.back().expected},
      // The file's lines are out before the pipe's writer has come.
      {"file, then named pipe", {"ERR", "old.log", "live"}, "1", true, old, after_old,
       after_old.back().expected},
      {"nothing selected", {"ERR"}, "1", false, std::nullopt, {{"", LISTING}, {"a\n", LISTING}}, LISTING, 1},
  };
}

TEST(LivePipeTest, EachSelectedLineComesOutBeforeTheNextIsSent) {
  // A program that ended early shows as a failed write, not as this test's end.
  ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ASSERT_FALSE(dir.write("old.log", "x ERR old\nx\n").empty());
    const std::string live = dir.path() + "/live";
    ASSERT_EQ(::mkfifo(live.c_str(), 0600), 0);
    Child child(dir.path(), c.args, c.threads);
    ASSERT_TRUE(child.started());
    int writer = -1;
    if (c.named) {
      child.close_input();
      if (c.before_open) {
        ASSERT_TRUE(child.read_output(c.before_open->size())) << "hung before the pipe was opened";
        EXPECT_EQ(child.out, *c.before_open);
      }
      writer = open_writer(live);
      ASSERT_GE(writer, 0) << "the program never opened the pipe";
    }
    for (const Step& step : c.steps) {
      SCOPED_TRACE("after \"" + step.feed + "\" was sent");
      if (c.named) {
        ASSERT_EQ(::write(writer, step.feed.data(), step.feed.size()), static_cast<ssize_t>(step.feed.size()));
      } else {
        ASSERT_TRUE(child.feed(step.feed));
      }
      ASSERT_TRUE(child.read_output(step.expected.size())) << "hung: the output so far is " << child.out;
      EXPECT_EQ(child.out, step.expected);
    }
    if (writer >= 0) ::close(writer);
    child.close_input();
    const std::optional<int> status = child.finish();
    ASSERT_TRUE(status.has_value()) << "hung or killed";
    EXPECT_EQ(child.out, c.expected);
    EXPECT_EQ(*status, c.status);
    EXPECT_TRUE(child.err.starts_with(BANNER_START)) << child.err;
    EXPECT_EQ(child.err.find('\n'), child.err.size() - 1) << "a message beyond the banner: " << child.err;
  }
}

}  // namespace
}  // namespace trawl::e2e
