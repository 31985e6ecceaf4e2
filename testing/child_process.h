// Test-only: the one way a test starts a process, the built program or a
// peer such as grep or sh. A Command says what to run (argv, variables set
// over the test's own environment, the working directory), where each
// standard stream goes, the resource limits it runs under, and how long it
// may run before it is taken for a hang, killed and reported as hung (a
// bound against a stuck test, far past any honest run: never a measure of
// speed). run() does all of it and gives a Finished.
//
// A test that talks to the process while it runs, with a pipe on both
// sides (input written a piece at a time, output read as it comes), starts
// a Child instead, writes through in() and reads through out():
//
//   Command command{.argv = {TRAWL_BINARY, "ERROR"}};
//   command.in = StdinFrom::pipe();
//   command.out = StreamTo::pipe();
//   Child child(command);
//   ASSERT_EQ(child.trouble(), "");
//   ASSERT_TRUE(write_all(child.in(), "09:15 ERROR one\n"));
//   const std::string seen = read_until(child.out(), "ERROR one\n", std::chrono::seconds(10));
//   EXPECT_TRUE(seen.ends_with("\n09:15 ERROR one\n"));  // after the listing
//   child.close_in();                        // the end of the input
//   const Finished finished = child.wait();  // the output not yet read, the status
//
// A terminal is a descriptor like any other: open a pseudo-terminal, give
// its far end as StreamTo::fd(), and read the near end.
//
// Every descriptor the runner makes is close-on-exec and above the standard
// three, so a test started with one of them closed can't hand the child a
// wrong one, and no child inherits another's. The child starts with the
// default action for SIGPIPE and for the signals that ask a command to stop
// (SIGINT, SIGTERM, SIGHUP), as a shell starts a command in the foreground,
// whatever the test process does with them.
//
// Tested by tests/unit/child_process_test.cpp.
#pragma once

#if defined(_WIN32)
#include <sys/types.h>
#else
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trawl::testing {

// Where the child's standard input comes from.
struct StdinFrom {
  enum class Kind { BYTES, CLOSED, FD, PIPE };
  Kind kind = Kind::BYTES;
  std::string text;     // BYTES: the whole input
  int descriptor = -1;  // FD

  // `text` as a regular file, which the child may map as it would a file
  // named on its command line. The default, with no bytes.
  static StdinFrom bytes(std::string text) { return {Kind::BYTES, std::move(text), -1}; }
  // Descriptor 0 closed.
  static StdinFrom closed() { return {Kind::CLOSED, {}, -1}; }
  // `descriptor` itself (a pipe, a terminal), which stays the caller's.
  static StdinFrom fd(int descriptor) { return {Kind::FD, {}, descriptor}; }
  // A pipe whose write end the caller holds as Child::in(). The test process
  // ignores SIGPIPE from then on, so that writing to a child that has gone
  // fails with EPIPE rather than ending the test.
  static StdinFrom pipe() { return {Kind::PIPE, {}, -1}; }
};

// Where the child's standard output or standard error goes.
struct StreamTo {
  enum class Kind { FILE, PIPE, FD };
  Kind kind = Kind::FILE;
  int descriptor = -1;          // FD
  std::size_t keep = SIZE_MAX;  // PIPE: the bytes wait() reads before it closes the pipe
  int pipe_size = 0;            // PIPE: the capacity asked of the system, 0 for its own

  // A regular file (in memory, with no name), read whole once the child is
  // gone. The default.
  static StreamTo file() { return {}; }
  // A pipe. The caller may read it itself through Child::out() or
  // Child::err() while the child runs; wait() reads both outputs as they
  // come, so that neither stalls the child, and puts what is left into
  // Finished, and closes the pipe after `keep` bytes of its own reading (0:
  // at the start, before the child writes a byte), as a reader that goes
  // away early does.
  static StreamTo pipe(std::size_t keep = SIZE_MAX, int pipe_size = 0) {
    return {Kind::PIPE, -1, keep, pipe_size};
  }
  // `descriptor` itself (/dev/full, a terminal), which stays the caller's.
  static StreamTo fd(int descriptor) { return {Kind::FD, descriptor, SIZE_MAX, 0}; }
};

#if defined(_WIN32)
// Windows has no resource limits of this kind: a Command that asks for one
// does not run there (its trouble says so), and the tests that need one
// skip on Windows.
using rlim_t = std::uint64_t;
#endif

// One resource limit, soft and hard alike, set in the child before exec. A
// limit the system takes and then does not report back (an emulator that
// keeps its own) is a limit the child would not run under: the command
// does not run, and says so.
struct Limit {
  int resource;  // RLIMIT_AS, RLIMIT_NOFILE, ...
  rlim_t value;
};

// Every field has a default, so a designated initializer names only those
// that differ: Command{.argv = {...}, .dir = work}.
struct Command {
  std::vector<std::string> argv{};  // argv[0] is the path of the program, run as it is
  std::vector<std::string> env{};   // "NAME=value", each replacing NAME in the test's environment
  std::string dir{};                // the working directory; empty for the test's own
  StdinFrom in{};
  StreamTo out{};
  StreamTo err{};
  std::vector<Limit> limits{};
  std::chrono::seconds hang_after{30};  // counted from the start of the child
  // Windows only: the command line after argv[0] exactly as given, in place
  // of argv[1...] quoted one by one, for what a user types (quotes the
  // program reads itself) and for cmd.exe's /c, which reads the rest of its
  // line as it is. A Command with it does not run on POSIX.
  std::string line{};
};

struct Finished {
  std::string out{};      // what a FILE or PIPE standard output took
  std::string err{};      // the same of standard error
  int status = -1;        // the exit status, or 128 + the signal that ended the child
  int signal = 0;         // the signal that ended it; 0 when it exited
  bool hung = false;      // still running after Command::hang_after, and killed
  int exec_error = 0;     // the errno of an exec that failed: the program never ran
  std::string trouble{};  // why the command did not run as given; empty when it did
};

// A started child. Its end is waited for once, by wait() or, with the child
// killed first, by the destructor.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Why the child did not start as asked (then wait() says so too), or empty.
  [[nodiscard]] const std::string& trouble() const { return trouble_; }
  // The write end of a StdinFrom::pipe(), and the read ends of
  // StreamTo::pipe() outputs; -1 for other streams and once closed.
  [[nodiscard]] int in() const { return in_; }
  [[nodiscard]] int out() const { return out_; }
  [[nodiscard]] int err() const { return err_; }
  // The end of the input; and a reader of the output that goes away.
  void close_in();
  void close_out();
  // Sends `signal` to the child while it runs; false when it can't be sent
  // (the child has been waited for, or never started).
  [[nodiscard]] bool signal(int signal);

  // Closes the input, reads the pipes until the child and everything it
  // started have closed them, and gives how the child ended. A child that
  // outlives Command::hang_after is killed and reported as hung.
  [[nodiscard]] Finished wait();

 private:
  pid_t pid_ = -1;
#if defined(_WIN32)
  void* process_ = nullptr;  // the child's process handle
#endif
  int pidfd_ = -1;  // readable once the child has ended; -1 where the system has none
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int out_file_ = -1;  // the FILE outputs, read when the child is gone
  int err_file_ = -1;
  std::size_t out_keep_ = SIZE_MAX;
  std::size_t err_keep_ = SIZE_MAX;
  std::chrono::steady_clock::time_point deadline_;
  bool reaped_ = false;
  Finished finished_;
  std::string trouble_;
};

// Whether the programs this build makes run under an emulator (a cross
// build's CMAKE_CROSSCOMPILING_EMULATOR): the runner starts any program the
// system can't run itself under it.
[[nodiscard]] bool runs_under_emulator();
// The emulator's command words (its path first), before the program's own;
// none where the build runs its programs itself.
[[nodiscard]] std::vector<std::string> emulator_words();

// Runs `command` to its end.
[[nodiscard]] Finished run(const Command& command);

// Writes all of `bytes` to `fd`; false when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// Reads from `fd` until what was read holds `text`, the end of the stream,
// or `bound` has passed (a guard against a stuck child, not a measure);
// gives everything read.
[[nodiscard]] std::string read_until(int fd, std::string_view text, std::chrono::milliseconds bound);

}  // namespace trawl::testing
