// Faults a real deployment meets first, on one thread and on several, with
// the built program: a file named for searching that is also the file
// standard output goes to (appended to or not), which must be skipped with
// a message rather than fed its own output until the disk is full; and a
// low limit on open files, which threads must share out rather than turn
// into files reported missing. In each case the runs on threads write what
// the run on one thread writes, byte for byte, and that is held to an
// expectation of its own. And a standard output set not to wait
// (O_NONBLOCK, as some supervisors hand one over), whose reader comes late:
// the program waits for it, and nothing is lost.
#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl::e2e {
namespace {

const std::string LISTING_X =
    "LITCHAR  at: 0x1,lchar = x, next = 0x0\n"
    "\n" +
    std::string(50, '-') + "\n";

// The default thread count (unset) besides one and several.
const char* const THREADS[] = {"1", "4", nullptr};

testing::Command trawl_in(const std::string& dir, std::vector<std::string> args, const char* threads) {
  testing::Command command{.argv = {TRAWL_BINARY}, .dir = dir};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  // Unset is what the test process has, but for the tsan preset, which sets
  // it everywhere; an empty value counts as unset.
  command.env.push_back(std::string("TRAWL_THREADS=") + (threads != nullptr ? threads : ""));
  return command;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// `path` opened for the program's standard output, as a shell's `>>`
// (`append`) or `1<>` opens it, the position at its end either way. On
// Windows an appending handle is one that may only append (the C
// runtime's O_APPEND is its own emulation, which a write to the handle
// does not see).
int open_output(const std::string& path, bool append) {
#if defined(_WIN32)
  if (append) {
    const HANDLE handle = ::CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_BINARY);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
#endif
  if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string after_banner(const std::string& err) {
  const auto end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

// Lines "x1".."xN" and an "end" line, so that every line but the last is
// selected by x and by -v of anything else.
std::string lines(int count) {
  std::string text;
  // Appended, not "x" + ...: g++ 12 at -O3 warns wrongly about the
  // concatenation (-Wrestrict).
  for (int i = 1; i <= count; ++i) {
    text += 'x';
    text += std::to_string(i);
    text += '\n';
  }
  return text + "end\n";
}

TEST(DeploymentFaultTest, AnInputThatIsTheOutputIsSkipped) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string a = "xa\n";
  const std::string b = "xb\nno\n";
  // Large enough to be cut into ranges on threads.
  const std::string before = lines(200000);
  struct Case {
    std::vector<std::string> args;
    std::string written;  // what the run adds to the file, listing and all
  };
  const Case cases[] = {
      {{"x", "a", "out", "b"}, LISTING_X + "a:xa\nb:xb\n"},
      {{"-c", "x", "a", "out", "b"}, LISTING_X + "a           : 1\nb           : 1\n"},
      {{"-l", "x", "out"}, LISTING_X},
  };
  for (const Case& c : cases) {
    for (const bool append : {true, false}) {
      for (const char* threads : THREADS) {
        SCOPED_TRACE(quote_bytes(c.args[0], 20) + (append ? ", appended" : ", written at its end") +
                     ", TRAWL_THREADS=" + (threads != nullptr ? threads : "unset"));
        ASSERT_FALSE(dir.write("a", a).empty());
        ASSERT_FALSE(dir.write("b", b).empty());
        const std::string path = dir.write("out", before);
        ASSERT_FALSE(path.empty());
        const int fd = open_output(path, append);
        ASSERT_GE(fd, 0);
        testing::Command command = trawl_in(dir.path(), c.args, threads);
        command.out = testing::StreamTo::fd(fd);
        const testing::Finished finished = testing::run(command);
        ::close(fd);
        ASSERT_EQ(finished.trouble, "");
        EXPECT_FALSE(finished.hung);
        EXPECT_EQ(finished.status, 2);
        EXPECT_EQ(after_banner(finished.err), testing::as_written("Can't search out: it is the output\n"));
        const std::string after = read_file(dir.path() + "/out");
        const std::string written = testing::as_written(c.written);
        EXPECT_EQ(after.size(), before.size() + written.size());
        EXPECT_TRUE(after == before + written) << diff_texts(before + written, after);
      }
    }
  }
}

// Standard input that is the file standard output goes to, as in
// `trawl -v x <log >>log`: not searched, no count, status 2.
TEST(DeploymentFaultTest, StandardInputThatIsTheOutputIsSkipped) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string before = lines(1000);
  for (const char* word : {"-v", "-c"}) {
    SCOPED_TRACE(word);
    const std::string path = dir.write("log", before);
    ASSERT_FALSE(path.empty());
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = open_output(path, true);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    testing::Command command = trawl_in(dir.path(), {word, "x"}, nullptr);
    command.in = testing::StdinFrom::fd(in);
    command.out = testing::StreamTo::fd(out);
    const testing::Finished finished = testing::run(command);
    ::close(in);
    ::close(out);
    ASSERT_EQ(finished.trouble, "");
    EXPECT_FALSE(finished.hung);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(after_banner(finished.err), testing::as_written("Can't search standard input: it is the output\n"));
    EXPECT_TRUE(read_file(path) == before + testing::as_written(LISTING_X));
  }
}

// The same file named, but standard output another file: searched as usual.
TEST(DeploymentFaultTest, AnotherRegularFileAsOutputIsNoFault) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(dir.write("in", "xa\nno\n").empty());
  const std::string path = dir.write("out", "");
  ASSERT_FALSE(path.empty());
  for (const char* threads : THREADS) {
    ASSERT_FALSE(dir.write("out", "").empty());
    const int fd = open_output(path, false);
    ASSERT_GE(fd, 0);
    testing::Command command = trawl_in(dir.path(), {"x", "in"}, threads);
    command.out = testing::StreamTo::fd(fd);
    const testing::Finished finished = testing::run(command);
    ::close(fd);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(after_banner(finished.err), "");
    EXPECT_EQ(read_file(dir.path() + "/out"), testing::as_written(LISTING_X + "xa\n"));
  }
}

// 1,100 files under limits of 8 and 10 open descriptors (three of them
// the standard streams): one thread opens one file at a time and meets no
// limit, and threads must write the same, every count there, nothing
// reported missing. Under the sanitizers the limits are higher, if still
// far below the files named: their runtimes open pipes of their own, on
// any thread, to look at memory. (tests/unit/parallel_test.cpp holds the
// threads to a share of one file at a time.)
#if defined(_WIN32)
TEST(DeploymentFaultTest, ALowOpenFileLimitChangesNothing) {
  GTEST_SKIP() << "Windows has no limit on open files that a process can lower (RLIMIT_NOFILE)";
}
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t OPEN_LIMITS[] = {48, 64};
#else
constexpr rlim_t OPEN_LIMITS[] = {8, 10};
#endif
TEST(DeploymentFaultTest, ALowOpenFileLimitChangesNothing) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<std::string> names;
  std::string counts;
  for (int i = 0; i < 1100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%04d", i);
    names.push_back(name);
    // Some large enough to be cut into ranges, most small.
    const std::string text = i % 200 == 7 ? lines(60000) : "x\nno\n";
    ASSERT_FALSE(dir.write(name, text).empty());
    char line[64];
    std::snprintf(line, sizeof line, "%-12s: %d\n", name, i % 200 == 7 ? 60000 : 1);
    counts += line;
  }
  for (const std::vector<std::string>& words : {std::vector<std::string>{"-c", "x"}, {"-l", "x"}}) {
    std::vector<std::string> args = words;
    args.insert(args.end(), names.begin(), names.end());
    std::string expected = LISTING_X;
    if (words[0] == "-c") {
      expected += counts;
    } else {
      for (const std::string& name : names) expected += name + "\n";
    }
    for (const rlim_t limit : OPEN_LIMITS) {
      for (const char* threads : {"1", "8", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(words[0] + ", " + std::to_string(limit) + " descriptors, TRAWL_THREADS=" +
                     (threads != nullptr ? threads : "unset"));
        testing::Command command = trawl_in(dir.path(), args, threads);
        command.limits.push_back({RLIMIT_NOFILE, limit});
        const testing::Finished finished = testing::run(command);
        ASSERT_EQ(finished.trouble, "");
        EXPECT_FALSE(finished.hung);
        EXPECT_EQ(finished.status, 0);
        EXPECT_EQ(after_banner(finished.err), "");
        EXPECT_TRUE(finished.out == expected) << diff_texts(expected, finished.out);
      }
    }
  }
}
#endif

// The pipe the program writes to is set O_NONBLOCK, and nothing reads it
// until it is full: a write then fails with EAGAIN, which is no reason to
// stop. Once the reader comes, the whole output arrives.
#if defined(_WIN32)
TEST(DeploymentFaultTest, AStandardOutputThatDoesNotWaitLosesNothing) {
  GTEST_SKIP() << "Windows pipes have no O_NONBLOCK for a writer to be handed";
}
#else
TEST(DeploymentFaultTest, AStandardOutputThatDoesNotWaitLosesNothing) {
  testing::TempDir dir;
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "x " + std::to_string(i) + "\n";
  ASSERT_FALSE(dir.write("big", lines).empty());
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("TRAWL_THREADS=") + threads);
    const testing::Finished whole = testing::run(trawl_in(dir.path(), {"-n", "x", "big"}, threads));
    ASSERT_EQ(whole.status, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    testing::Command command = trawl_in(dir.path(), {"-n", "x", "big"}, threads);
    command.out = testing::StreamTo::fd(ends[1]);
    testing::Child child(command);
    ::close(ends[1]);
    ASSERT_EQ(child.trouble(), "");
    // A late reader: nothing is read until the pipe (as the program has
    // widened it) is full, or a bound against a hang has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      int held = 0;
      const int size = ::fcntl(ends[0], F_GETPIPE_SZ);
      if (::ioctl(ends[0], FIONREAD, &held) != 0 || size <= 0 || held >= size) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string out = testing::read_until(ends[0], "the end of the stream", std::chrono::seconds(30));
    ::close(ends[0]);
    const testing::Finished finished = child.wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "a message beyond the banner: " << finished.err;
    EXPECT_EQ(out.size(), whole.out.size());
    EXPECT_TRUE(out == whole.out) << "the output differs";
  }
}

#endif

}  // namespace
}  // namespace trawl::e2e
