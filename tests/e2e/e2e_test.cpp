// The built program, run as a process on every case of tests/e2e/cases/:
// each case gets a fresh directory holding its files, is run there with its
// arguments and standard input, and must give exactly its standard output,
// its standard error after the banner line, and its exit status.
// The case format is described in case_file.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#if !defined(O_CLOEXEC)
#define O_CLOEXEC 0
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/case_file.h"
#include "testing/byte_diff.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BANNER_PREFIX = "TRAWL - ";
// A small pipe makes the writer meet the closed end after little output.
constexpr int SMALL_PIPE = 4096;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable " + path.string() + ">";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Lays out the case's files in `work`; an error message, or empty.
std::string lay_out(const Case& c, const testing::TempDir& work) {
  std::error_code ec;
  for (const CaseEntry& entry : c.entries) {
    const fs::path path = fs::path(work.path()) / entry.name;
    fs::create_directories(entry.directory ? path : path.parent_path(), ec);
    if (ec) return "can't make the directory for " + entry.name;
    if (!entry.directory && work.write(entry.name, entry.bytes).empty()) return "can't write " + entry.name;
  }
  return {};
}

// The case run in a fresh directory of its own, gone when the case is done,
// on `threads` threads.
testing::Finished run_case(const Case& c, const std::string& binary, const std::string& threads) {
  testing::Finished outcome;
  const testing::TempDir work;
  if (!work.ok()) {
    outcome.trouble = "can't make a temporary directory";
    return outcome;
  }
  outcome.trouble = lay_out(c, work);
  if (!outcome.trouble.empty()) return outcome;

  testing::Command command{.argv = {binary}, .env = {"TRAWL_THREADS=" + threads}, .dir = work.path()};
  command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
  command.in = c.stdin_mode == StdinMode::CLOSED ? testing::StdinFrom::closed()
                                                 : testing::StdinFrom::bytes(c.stdin_bytes);
  const int full = c.stdout_mode == StdoutMode::FULL ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
  switch (c.stdout_mode) {
    case StdoutMode::CAPTURE: command.out = testing::StreamTo::file(); break;
    case StdoutMode::FULL: command.out = testing::StreamTo::fd(full); break;
    case StdoutMode::CLOSE_AFTER:
      command.out = testing::StreamTo::pipe(testing::as_written(c.expected_out).size(), SMALL_PIPE);
      break;
  }
  outcome = testing::run(command);
  if (full >= 0) ::close(full);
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

// Each case on one thread and on four, which search named files on threads
// (a case with one small file gets one thread whatever is asked): both
// must give the case's bytes, with the platform's line ends.
TEST_P(RunTrawl, Case) {
  const Case& c = all_cases().cases[GetParam()];
  SCOPED_TRACE(c.where + ": " + c.name);
#if defined(_WIN32)
  if (c.stdout_mode == StdoutMode::FULL) GTEST_SKIP() << "Windows has no /dev/full, whose writes fail for want of space";
  const auto not_utf8 = [](const std::string& arg) {
    return !arg.empty() && ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, arg.data(),
                                                 static_cast<int>(arg.size()), nullptr, 0) <= 0;
  };
  if (std::any_of(c.args.begin(), c.args.end(), not_utf8)) {
    GTEST_SKIP() << "an argument that is not UTF-8 can't be typed on Windows, whose command line is UTF-16, "
                    "which the program takes as UTF-8";
  }
#endif
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE("TRAWL_THREADS=" + threads);
    const testing::Finished outcome = run_case(c, TRAWL_BINARY, threads);
    ASSERT_EQ(outcome.trouble, "");
    EXPECT_FALSE(outcome.hung) << "killed, as hung";

    EXPECT_EQ(outcome.status, c.expected_status) << "exit status";
    if (c.stdout_mode != StdoutMode::FULL) {
      expect_same("standard output", testing::as_written(c.expected_out), outcome.out);
    }
    const std::string& err = outcome.err;
    const auto banner_end = err.find('\n');
    if (!err.starts_with(BANNER_PREFIX) || banner_end == std::string::npos) {
      ADD_FAILURE() << "standard error does not begin with the banner line: \"" << escape_bytes(err) << "\"";
      continue;
    }
    expect_same("standard error after the banner", testing::as_written(c.expected_err), err.substr(banner_end + 1));
  }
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
