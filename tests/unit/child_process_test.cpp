// The runner every test that starts a process goes through, on sh: each way
// a stream can go, the environment, the working directory, limits, how a
// child ends (a status, a signal, a hang, a program that can't be run), and
// a child talked to through pipes on both sides while it runs.
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

constexpr const char* SH = "/bin/sh";

// Built a field at a time: g++ 12 at -O3 warns wrongly of an uninitialized
// string when a table entry is a designated initializer (-Wmaybe-uninitialized).
Command command_of(std::vector<std::string> argv) {
  Command command;
  command.argv = std::move(argv);
  return command;
}

Command shell(const std::string& script) { return command_of({SH, "-c", script}); }

Command with(Command command, const auto& change) {
  change(command);
  return command;
}

TEST(ChildProcessTest, RunsAsCommanded) {
  // What the child inherits and what it is given over it.
  ASSERT_EQ(::setenv("TRAWL_CHILD_KEPT", "kept", 1), 0);
  ASSERT_EQ(::setenv("TRAWL_CHILD_REPLACED", "outer", 1), 0);
  // The child must get SIGPIPE's default whatever the test does with it.
  std::signal(SIGPIPE, SIG_IGN);
  const TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string dir_path = std::filesystem::canonical(dir.path()).string();
  const std::string big_out(300'000, 'o');
  const std::string big_err(200'000, 'e');
  const std::string binary("x\n\0y\xff", 5);

  struct Case {
    const char* what;
    Command command;
    std::string out;
    std::string err;
    int status;
    int signal = 0;
    bool hung = false;
    int exec_error = 0;
    std::string trouble{};
  };
  const Case cases[] = {
      {"arguments as given, and the exit status",
       command_of({SH, "-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "", "*"}), "a b||*|", "", 3},
      {"variables set over the test's own",
       with(shell("printf %s \"$TRAWL_CHILD_KEPT $TRAWL_CHILD_REPLACED $TRAWL_CHILD_NEW\""),
            [](Command& c) { c.env = {"TRAWL_CHILD_REPLACED=inner", "TRAWL_CHILD_NEW=new"}; }),
       "kept inner new", "", 0},
      {"the working directory", with(shell("pwd -P"), [&](Command& c) { c.dir = dir.path(); }), dir_path + "\n",
       "", 0},
      {"bytes on standard input, as a regular file",
       with(shell("test -f /dev/stdin && cat"), [&](Command& c) { c.in = StdinFrom::bytes(binary); }), binary,
       "", 0},
      {"no bytes by default", shell("test -f /dev/stdin && wc -c"), "0\n", "", 0},
      {"standard input closed",
       with(shell("if [ -e /dev/stdin ]; then echo open; else echo closed; fi"),
            [](Command& c) { c.in = StdinFrom::closed(); }),
       "closed\n", "", 0},
      {"both outputs large, through pipes",
       with(shell("head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2"),
            [](Command& c) {
              c.out = StreamTo::pipe();
              c.err = StreamTo::pipe();
            }),
       big_out, big_err, 0},
      {"both outputs large, through files",
       shell("head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2"), big_out,
       big_err, 0},
      {"a reader that goes away after a few bytes",
       with(shell("exec yes"), [](Command& c) { c.out = StreamTo::pipe(6); }), "y\ny\ny\n", "", 128 + SIGPIPE,
       SIGPIPE},
      {"a reader gone before the first byte",
       with(shell("exec yes"), [](Command& c) { c.out = StreamTo::pipe(0); }), "", "", 128 + SIGPIPE, SIGPIPE},
      // Limits valgrind passes on, unlike that of open files, which it keeps
      // to itself.
      // Under an emulator, which keeps the address-space limit of what it
      // runs to itself, the runner says so rather than run the child
      // without it.
      runs_under_emulator()
          ? Case{"limits on the address space and on core files, under an emulator",
                 with(shell("ulimit -v; ulimit -c"),
                      [](Command& c) { c.limits = {{RLIMIT_AS, rlim_t{512} << 20}, {RLIMIT_CORE, 0}}; }),
                 "", "", 127, 0, false, 0,
                 "a resource limit was taken, then not applied: " + std::string(std::strerror(ENOTSUP))}
          : Case{"limits on the address space and on core files",
                 with(shell("ulimit -v; ulimit -c"),
                      [](Command& c) { c.limits = {{RLIMIT_AS, rlim_t{512} << 20}, {RLIMIT_CORE, 0}}; }),
                 "524288\n0\n", "", 0},
      {"ended by a signal", shell("kill -TERM $$"), "", "", 128 + SIGTERM, SIGTERM},
      {"a hang, killed",
       with(shell("echo before; exec sleep 60"), [](Command& c) { c.hang_after = std::chrono::seconds(1); }),
       "before\n", "", 128 + SIGKILL, SIGKILL, true},
      {"a program that is not there", command_of({"/nonexistent/program"}), "", "", 127, 0, false, ENOENT,
       "can't run /nonexistent/program: No such file or directory"},
      {"a working directory that is not there",
       with(shell("pwd"), [](Command& c) { c.dir = "/nonexistent/dir"; }), "", "", 127, 0, false, 0,
       "can't change to /nonexistent/dir: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished finished = run(c.command);
    EXPECT_EQ(finished.trouble, c.trouble);
    EXPECT_EQ(finished.exec_error, c.exec_error);
    EXPECT_EQ(finished.hung, c.hung);
    EXPECT_EQ(finished.status, c.status);
    EXPECT_EQ(finished.signal, c.signal);
    EXPECT_TRUE(finished.out == c.out) << "standard output: " << e2e::quote_bytes(finished.out, 200);
    EXPECT_TRUE(finished.err == c.err) << "standard error: " << e2e::quote_bytes(finished.err, 200);
  }
  ::unsetenv("TRAWL_CHILD_KEPT");
  ::unsetenv("TRAWL_CHILD_REPLACED");
}

// Descriptors of the test's own, given as they are.
TEST(ChildProcessTest, GivenDescriptors) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_TRUE(write_all(in[1], "through\n"));
  ::close(in[1]);
  Command command = shell("cat; echo done >&2");
  command.in = StdinFrom::fd(in[0]);
  command.out = StreamTo::fd(out[1]);
  command.err = StreamTo::fd(out[1]);
  const Finished finished = run(command);
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(finished.trouble, "");
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "") << "a given descriptor is not captured";
  EXPECT_EQ(read_until(out[0], "never", std::chrono::seconds(10)), "through\ndone\n");
  ::close(out[0]);
}

// Input written a line at a time, and each line's output read before the
// next is sent; what the test did not read comes with the status.
TEST(ChildProcessTest, PipesOnBothSidesWhileItRuns) {
  Command command = shell("while read -r line; do echo \"got $line\"; done; printf end");
  command.in = StdinFrom::pipe();
  command.out = StreamTo::pipe();
  Child child(command);
  ASSERT_EQ(child.trouble(), "");
  ASSERT_GE(child.in(), 0);
  ASSERT_GE(child.out(), 0);
  for (const std::string line : {"one", "two"}) {
    ASSERT_TRUE(write_all(child.in(), line + "\n"));
    EXPECT_EQ(read_until(child.out(), "got " + line + "\n", std::chrono::seconds(30)), "got " + line + "\n");
  }
  ASSERT_TRUE(write_all(child.in(), "three\n"));
  child.close_in();
  EXPECT_EQ(child.in(), -1);
  const Finished finished = child.wait();
  EXPECT_FALSE(finished.hung);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "got three\nend");
}

// A child never waited for is killed and reaped when its value goes.
TEST(ChildProcessTest, KilledWhenLeft) {
  pid_t pid = -1;
  {
    Command command = shell("echo $$; exec sleep 60");
    command.out = StreamTo::pipe();
    Child child(command);
    ASSERT_EQ(child.trouble(), "");
    const std::string line = read_until(child.out(), "\n", std::chrono::seconds(30));
    ASSERT_TRUE(line.ends_with('\n')) << line;
    pid = static_cast<pid_t>(std::stol(line));
    ASSERT_EQ(::kill(pid, 0), 0) << "not running";
  }
  EXPECT_EQ(::kill(pid, 0), -1) << "still running, or not reaped";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace trawl::testing
