// The runner every test that starts a process goes through, on sh: each way
// a stream can go, the environment, the working directory, limits, how a
// child ends (a status, a signal, a hang, a program that can't be run), and
// a child talked to through pipes on both sides while it runs.
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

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

#if defined(_WIN32)
// Windows has no sh to be commanded: the runner is held to what it must do
// there with the built program as the child, whose messages name the files
// it was given and whose listing shows the expression it was given.
constexpr std::string_view LISTING_END = "--------------------------------------------------\r\n";

std::string after_banner(const std::string& err) {
  const auto end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

TEST(ChildProcessTest, RunsAsCommandedOnWindows) {
  const TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(dir.write("here", "one x\r\ntwo\n").empty());
  // An input whose writer stays: the child waits on it for ever.
  int quiet[2];
  ASSERT_EQ(::_pipe(quiet, 4096, _O_BINARY | _O_NOINHERIT), 0);
  struct Case {
    const char* what;
    Command command;
    std::string out;  // after the listing
    std::string err;  // after the banner
    int status;
    bool hung = false;
    int exec_error = 0;
  };
  const auto trawl = [](std::vector<std::string> args) {
    Command command;
    command.argv = {TRAWL_BINARY};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    return command;
  };
  const auto with = [](Command command, const auto& change) {
    change(command);
    return command;
  };
  const Case cases[] = {
      // Quotes, blanks and backslashes survive the command line's rules.
      {"arguments as given, and the exit status",
       trawl({"x", "a b", "q\"uote", "back\\slash\\", "tail\\\"", "", "\\\\x\"y"}), "",
       "Can't open a b\r\nCan't open q\"uote\r\nCan't open back\\slash\\\r\nCan't open tail\\\"\r\n"
       "Can't open \r\nCan't open \\\\x\"y\r\n",
       2},
      {"the working directory", with(trawl({"x", "here"}), [&](Command& c) { c.dir = dir.path(); }),
       "one x\r\n", "", 0},
      {"bytes on standard input, as a regular file",
       with(trawl({"-c", "x"}), [](Command& c) { c.in = StdinFrom::bytes("x\nx\ny\n"); }), "2\r\n", "", 0},
      {"no bytes by default", trawl({"-c", "x"}), "0\r\n", "", 1},
      {"standard input closed", with(trawl({"-c", "x"}), [](Command& c) { c.in = StdinFrom::closed(); }), "0\r\n",
       "Can't read standard input: Bad file descriptor\r\n", 2},
      {"both outputs through pipes",
       with(trawl({"x", "here", "gone"}),
            [&](Command& c) {
              c.dir = dir.path();
              c.out = StreamTo::pipe();
              c.err = StreamTo::pipe();
            }),
       "here:one x\r\n", "Can't open gone\r\n", 2},
      {"a variable set over the test's own",
       with(trawl({"x", "here"}),
            [&](Command& c) {
              c.dir = dir.path();
              c.env = {"TRAWL_THREADS=many"};
            }),
       "one x\r\n", "TRAWL_THREADS=\"many\" is not a number from 1 to 64: ignored\r\n", 0},
      {"a hang, killed",
       with(trawl({"x"}),
            [&](Command& c) {
              c.in = StdinFrom::fd(quiet[0]);
              c.hang_after = std::chrono::seconds(1);
            }),
       "", "", 1, true},
      {"a program that is not there", Command{.argv = {"C:/nonexistent/program.exe"}}, "", "", -1, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished finished = run(c.command);
    EXPECT_EQ(finished.exec_error, c.exec_error);
    if (c.exec_error != 0) {
      EXPECT_TRUE(finished.trouble.starts_with("can't run C:/nonexistent/program.exe: ")) << finished.trouble;
      continue;
    }
    EXPECT_EQ(finished.trouble, "");
    EXPECT_EQ(finished.hung, c.hung);
    EXPECT_EQ(finished.status, c.status);
    if (c.hung) continue;
    const auto listing_end = finished.out.find(LISTING_END);
    const std::string out = listing_end == std::string::npos ? finished.out
                                                            : finished.out.substr(listing_end + LISTING_END.size());
    EXPECT_TRUE(out == c.out) << "standard output: " << e2e::quote_bytes(finished.out, 400);
    EXPECT_TRUE(after_banner(finished.err) == c.err) << "standard error: " << e2e::quote_bytes(finished.err, 400);
  }
  ::_close(quiet[0]);
  ::_close(quiet[1]);
}

// Input written a line at a time, each selected line read before the next
// is sent; a reader that goes away ends the child's writes.
TEST(ChildProcessTest, PipesOnBothSidesWhileItRunsOnWindows) {
  Command command{.argv = {TRAWL_BINARY, "got"}};
  command.in = StdinFrom::pipe();
  command.out = StreamTo::pipe();
  Child child(command);
  ASSERT_EQ(child.trouble(), "");
  ASSERT_GE(child.in(), 0);
  for (const std::string line : {"got one", "got two"}) {
    ASSERT_TRUE(write_all(child.in(), "no\n" + line + "\n"));
    EXPECT_TRUE(read_until(child.out(), line + "\r\n", std::chrono::seconds(30)).ends_with(line + "\r\n"));
  }
  ASSERT_TRUE(write_all(child.in(), "got three\n"));
  child.close_in();
  const Finished finished = child.wait();
  EXPECT_FALSE(finished.hung);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "got three\r\n");
}
#else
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
#endif

}  // namespace
}  // namespace trawl::testing
