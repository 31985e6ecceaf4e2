// The built program, run as a process on every case of tests/e2e/cases/:
// each case gets a fresh directory holding its files, is run there with its
// arguments and standard input, and must give exactly its standard output,
// its standard error after the banner line, and its exit status.
// The case format is described in case_file.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testing/byte_diff.h"
#include "e2e/case_file.h"

namespace trawl::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BANNER_PREFIX = "TRAWL - ";
// A small pipe makes the writer meet the closed end after little output.
constexpr int SMALL_PIPE = 4096;

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;      // the exit status, or 128 + the signal that ended it
  std::string trouble;  // why the case could not be run as written
};

// Opens above the standard descriptors, so that none of them is taken by
// accident when the runner itself was started with one closed.
int open_high(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return high;
}

bool write_file(const fs::path& path, std::string_view bytes) {
  const int fd = open_high(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return ::close(fd) == 0 && bytes.empty();
}

std::string read_fd(int fd, std::size_t limit = SIZE_MAX) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string read_file(const fs::path& path) {
  const int fd = open_high(path.c_str(), O_RDONLY);
  if (fd < 0) return "<unreadable " + path.string() + ">";
  std::string bytes = read_fd(fd);
  ::close(fd);
  return bytes;
}

// A directory of its own for one case, gone when the case is done.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/trawl-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Lays out the case's files in `work`; an error message, or empty.
std::string lay_out(const Case& c, const fs::path& work) {
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return "can't make " + work.string();
  for (const CaseEntry& entry : c.entries) {
    const fs::path path = work / entry.name;
    fs::create_directories(entry.directory ? path : path.parent_path(), ec);
    if (ec) return "can't make the directory for " + entry.name;
    if (!entry.directory && !write_file(path, entry.bytes)) return "can't write " + entry.name;
  }
  return {};
}

Outcome run_case(const Case& c, const std::string& binary) {
  Outcome outcome;
  const Scratch scratch;
  if (scratch.root().empty()) {
    outcome.trouble = "can't make a temporary directory";
    return outcome;
  }
  const fs::path work = scratch.root() / "work";
  const fs::path stdin_path = scratch.root() / "stdin";
  const fs::path stdout_path = scratch.root() / "stdout";
  const fs::path stderr_path = scratch.root() / "stderr";
  outcome.trouble = lay_out(c, work);
  if (outcome.trouble.empty() && !write_file(stdin_path, c.stdin_bytes)) outcome.trouble = "can't write stdin";
  if (!outcome.trouble.empty()) return outcome;

  int in_fd = -1;
  if (c.stdin_mode == StdinMode::BYTES) in_fd = open_high(stdin_path.c_str(), O_RDONLY);
  int out_fd = -1;
  int pipe_read = -1;
  switch (c.stdout_mode) {
    case StdoutMode::CAPTURE: out_fd = open_high(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC); break;
    case StdoutMode::FULL: out_fd = open_high("/dev/full", O_WRONLY); break;
    case StdoutMode::CLOSE_AFTER: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) == 0) {
        pipe_read = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
        out_fd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
        ::close(ends[0]);
        ::close(ends[1]);
        // Best effort: a larger pipe only needs more output to fill.
        (void)::fcntl(out_fd, F_SETPIPE_SZ, SMALL_PIPE);
      }
      break;
    }
  }
  const int err_fd = open_high(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);

  std::vector<std::string> arguments{binary};
  arguments.insert(arguments.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = -1;
  if ((c.stdin_mode == StdinMode::CLOSED || in_fd >= 0) && out_fd >= 0 && err_fd >= 0) child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec from here on.
    if (in_fd >= 0) {
      ::dup2(in_fd, 0);
    } else {
      ::close(0);
    }
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (::chdir(work.c_str()) == 0) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  for (const int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (child < 0) {
    if (pipe_read >= 0) ::close(pipe_read);
    outcome.trouble = "can't set up the streams or start the program";
    return outcome;
  }
  if (pipe_read >= 0) {
    outcome.out = read_fd(pipe_read, c.expected_out.size());
    ::close(pipe_read);
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.status = 128 + WTERMSIG(wait_status);
  }
  if (c.stdout_mode == StdoutMode::CAPTURE) outcome.out = read_file(stdout_path);
  outcome.err = read_file(stderr_path);
  return outcome;
}

std::vector<CaseSource> read_sources() {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(TRAWL_E2E_CASES, ec)) {
    if (entry.path().extension() == ".cases") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<CaseSource> sources;
  for (const fs::path& path : paths) sources.push_back({path.filename().string(), read_file(path)});
  return sources;
}

const ParsedCases& all_cases() {
  static const ParsedCases parsed = parse_cases(read_sources());
  return parsed;
}

TEST(CaseFiles, Parse) {
  for (const std::string& error : all_cases().errors) ADD_FAILURE() << error;
  EXPECT_FALSE(all_cases().cases.empty()) << "no case found in " << TRAWL_E2E_CASES;
}

class RunTrawl : public ::testing::TestWithParam<std::size_t> {};

void expect_same(std::string_view what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  ADD_FAILURE() << what << " differs (- expected, + actual, escaped):\n" << diff_texts(expected, actual);
}

TEST_P(RunTrawl, Case) {
  const Case& c = all_cases().cases[GetParam()];
  SCOPED_TRACE(c.where + ": " + c.name);
  const Outcome outcome = run_case(c, TRAWL_BINARY);
  ASSERT_EQ(outcome.trouble, "");

  EXPECT_EQ(outcome.status, c.expected_status) << "exit status";
  if (c.stdout_mode != StdoutMode::FULL) expect_same("standard output", c.expected_out, outcome.out);
  const std::string& err = outcome.err;
  const auto banner_end = err.find('\n');
  if (!err.starts_with(BANNER_PREFIX) || banner_end == std::string::npos) {
    ADD_FAILURE() << "standard error does not begin with the banner line: \"" << escape_bytes(err) << "\"";
    return;
  }
  expect_same("standard error after the banner", c.expected_err, err.substr(banner_end + 1));
}

std::vector<std::size_t> case_indices() {
  std::vector<std::size_t> indices(all_cases().cases.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  return indices;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunTrawl, ::testing::ValuesIn(case_indices()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return all_cases().cases[info.param].test_name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RunTrawl);

}  // namespace
}  // namespace trawl::e2e
