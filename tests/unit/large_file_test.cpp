// A file past 4 GiB, read by position as the threads read their ranges:
// its size, and reads and cuts at offsets past 2 and 4 GiB, are whole on
// every target, the 32-bit ones too (where an offset of 32 bits would fail
// the open, or wrap past 4 GiB into the file's start). The file is sparse,
// its lines at the far end only, so it costs no disk and no read of its
// holes; where the file system can't hold a file that large the test is
// skipped.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/input.h"
#include "platform/range_input.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

#if defined(_WIN32)
TEST(LargeFileTest, ReadsAndCutsPastFourGiB) {
  GTEST_SKIP() << "the sparse file is made with POSIX pwrite; Windows offsets are 64 bits in every build";
}
#else
constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;

// Everything `range` reads, in reads of `piece` bytes.
std::string read_all(RangeInput& range, std::size_t piece) {
  std::string bytes;
  std::string buffer(piece, '\0');
  for (std::ptrdiff_t got; (got = range.read(buffer.data(), buffer.size())) > 0;) {
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

TEST(LargeFileTest, ReadsAndCutsPastFourGiB) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/large";
  // "before" runs across the 4 GiB mark, and a line lies right past it;
  // before them, and after, lines at other offsets that a cut of 32 bits
  // would take for these.
  const std::uint64_t at = FOUR_GIB - 4;
  const std::string lines = "\nbefore\nafter\nlast line\n";
  const std::uint64_t size = at + lines.size();
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd, "decoy 0\n", 8, 0), 8);
    const ssize_t put = ::pwrite(fd, lines.data(), lines.size(), static_cast<off_t>(at));
    const int error = errno;
    ::close(fd);
    if (put < 0 && (error == EFBIG || error == ENOSPC)) {
      GTEST_SKIP() << "the file system can't hold a file past 4 GiB: " << std::strerror(error);
    }
    ASSERT_EQ(put, static_cast<ssize_t>(lines.size())) << std::strerror(error);
  }

  int error = 0;
  const auto file = open_input_file(path, nullptr, &error);
  ASSERT_NE(file, nullptr) << std::strerror(error);
  ASSERT_EQ(file->positional_size(), std::optional<std::uint64_t>(size));
  EXPECT_EQ(regular_file_size(path), std::optional<std::uint64_t>(size));

  char bytes[16] = {};
  ASSERT_EQ(file->read_at(bytes, 10, FOUR_GIB - 3), 10);
  EXPECT_EQ(std::string(bytes, 10), "before\naft");
  ASSERT_EQ(file->read_at(bytes, sizeof bytes, size - 5), 5);
  EXPECT_EQ(std::string(bytes, 5), "line\n");

  // Ranges whose nominal starts and ends lie past 4 GiB: each holds the
  // lines that begin in it, cut right after line feeds; read in pieces
  // smaller than a line as well.
  struct Case {
    std::uint64_t from;
    std::optional<std::uint64_t> to;
    std::string lines;
  };
  const Case cases[] = {
      {FOUR_GIB - 16, FOUR_GIB + 1, "before\n"},   // a line across the mark
      {FOUR_GIB + 1, FOUR_GIB + 5, "after\n"},     // a start past it
      {FOUR_GIB + 5, std::nullopt, "last line\n"}, // the last range
      {FOUR_GIB + 12, FOUR_GIB + 15, ""},          // inside a line: no line begins here
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE("from 4 GiB " + std::to_string(static_cast<std::int64_t>(c.from - FOUR_GIB)) + ", pieces of " +
                   std::to_string(piece));
      RangeInput range(*file, c.from, c.to);
      EXPECT_EQ(read_all(range, piece), c.lines);
      EXPECT_EQ(range.error(), 0);
      EXPECT_FALSE(range.ended_short());
    }
  }
}

#endif

}  // namespace
}  // namespace trawl::testing
