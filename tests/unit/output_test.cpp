// The output layer: buffering keeps the order of what was written, numbers
// and padded texts have their printf widths, and the first write error sticks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/output.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl {
namespace {

// Records every write it is given; fails from write number `fail_from`
// (counted from 1) on, giving `errors` in turn.
class RecordingStream final : public OutputStream {
 public:
  explicit RecordingStream(std::size_t fail_from = 0, std::vector<int> errors = {EIO})
      : fail_from_(fail_from), errors_(std::move(errors)) {}
  int write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    if (fail_from_ == 0 || writes.size() < fail_from_) {
      text.append(bytes);
      return 0;
    }
    const std::size_t n = writes.size() - fail_from_;
    return errors_[n < errors_.size() ? n : errors_.size() - 1];
  }
  std::vector<std::string> writes;
  std::string text;  // what was written successfully

 private:
  std::size_t fail_from_;
  std::vector<int> errors_;
};

#if defined(_WIN32)
TEST(WidenPipeTest, GrowsAPipeAndLeavesOtherDescriptorsAlone) {
  GTEST_SKIP() << "a Windows pipe's size is set by its maker (CreatePipe), and its writer can't change it";
}
#else
// Where the system can't resize a pipe (TRAWL_HAVE_F_SETPIPE_SZ 0) only the
// bytes are looked at: the call must leave them and everything else alone.
TEST(WidenPipeTest, GrowsAPipeAndLeavesOtherDescriptorsAlone) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
#if TRAWL_HAVE_F_SETPIPE_SZ
  ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 64 * 1024), 64 * 1024);
  widen_pipe(ends[1], 256 * 1024);
  EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 256 * 1024);
  // Never made smaller.
  widen_pipe(ends[1], 128 * 1024);
  EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 256 * 1024);
#else
  widen_pipe(ends[1], 256 * 1024);
#endif
  // What was written before and after comes out unchanged.
  ASSERT_EQ(::write(ends[1], "ab", 2), 2);
  widen_pipe(ends[1], 512 * 1024);
  ASSERT_EQ(::write(ends[1], "c", 1), 1);
  char read_back[4] = {};
  EXPECT_EQ(::read(ends[0], read_back, sizeof read_back), 3);
  EXPECT_STREQ(read_back, "abc");
  ::close(ends[0]);
  ::close(ends[1]);
  // Not a pipe: nothing happens, nothing fails.
  widen_pipe(-1, 256 * 1024);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  widen_pipe(null_fd, 256 * 1024);
  EXPECT_EQ(::write(null_fd, "x", 1), 1);
  ::close(null_fd);
}
#endif

// A descriptor's writer sends each line feed as the platform's line end
// (CR LF on Windows) and every other byte as it is: a CR of the text's own,
// 0x1A and zero bytes too. Written straight and through a buffer whose
// blocks a line end falls across.
TEST(FdOutputTest, LineFeedsGoOutAsThePlatformsLineEnds) {
  const testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string mixed;
  for (int i = 0; mixed.size() < 3 * OUTPUT_BUFFER_SIZE; ++i) {
    mixed += std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26);
    mixed += i % 5 == 0 ? "\r\n" : "\n";
  }
  const std::string texts[] = {"",
                               "no line end",
                               "a\nb\n",
                               "\n\n",
                               "cr\r\nalone\r",
                               std::string("\x1a\0\n\xff", 4),
                               std::string(OUTPUT_BUFFER_SIZE + 3, '\n'),
                               mixed};
  for (const std::string& text : texts) {
    for (const std::size_t buffer : {std::size_t{0}, OUTPUT_BUFFER_SIZE}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, buffer of " + std::to_string(buffer));
      const std::string path = dir.write("out", "");
      ASSERT_FALSE(path.empty());
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      {
        FdOutput stream(fd);
        Output out(stream, buffer);
        out.write(text);
        EXPECT_TRUE(out.flush());
      }
      ::close(fd);
      std::ifstream file(path, std::ios::binary);
      const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      EXPECT_TRUE(written == testing::as_written(text)) << written.size() << " bytes written";
    }
  }
}

TEST(OutputTest, BufferHoldsWhatFitsUntilFlush) {
  RecordingStream stream;
  Output out(stream, 8);
  out.write("abc");
  out.write("defgh");
  EXPECT_TRUE(stream.writes.empty()) << "eight bytes fit a buffer of eight";
  out.put('i');
  EXPECT_EQ(stream.writes, std::vector<std::string>{"abcdefgh"});
  // Longer than the room left: the buffer goes out full, and so does every
  // whole buffer's worth after it.
  out.write("0123456789ABCDEFGHIJ");
  EXPECT_EQ(stream.writes, (std::vector<std::string>{"abcdefgh", "i0123456", "789ABCDE"}));
  out.write("xy");
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(stream.text, "abcdefghi0123456789ABCDEFGHIJxy");
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(stream.writes.size(), 4u) << "an empty buffer sends nothing";
}

// Where output breaks into writes depends only on the bytes written, not
// on the pieces they were written in: output that comes in other pieces
// fails at the same place.
TEST(OutputTest, WritesBreakAtTheSameBytesWhateverThePieces) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<std::string> first;
  for (const std::size_t piece : {1u, 3u, 7u, 16u, 17u, 64u, 300u}) {
    RecordingStream stream;
    Output out(stream, 16);
    for (std::size_t at = 0; at < text.size(); at += piece) out.write(std::string_view(text).substr(at, piece));
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(stream.text, text);
    if (first.empty()) first = stream.writes;
    EXPECT_EQ(stream.writes, first) << "pieces of " << piece;
  }
}

TEST(OutputTest, UnbufferedSendsEveryWriteAtOnce) {
  RecordingStream stream;
  Output err(stream, 0);
  err.write("Can't open ");
  err.write("x");
  err.put('\n');
  err.put_number(12, 3);
  EXPECT_EQ(stream.text, "Can't open x\n012");
  EXPECT_FALSE(err.failed());
  EXPECT_TRUE(err.flush());
}

TEST(OutputTest, RandomWritesKeepTheirOrderAtEveryBufferSize) {
  constexpr std::uint32_t SEED = 20240611;
  std::mt19937 random(SEED);
  for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8},
                                        std::size_t{100}, OUTPUT_BUFFER_SIZE}) {
    SCOPED_TRACE("seed " + std::to_string(SEED) + ", buffer " + std::to_string(buffer_size));
    RecordingStream stream;
    Output out(stream, buffer_size);
    std::string expected;
    for (int step = 0; step < 500; ++step) {
      if (random() % 3 == 0) {
        const char c = static_cast<char>('a' + random() % 26);
        out.put(c);
        expected += c;
      } else {
        const std::string text(random() % 20, static_cast<char>('A' + random() % 26));
        out.write(text);
        expected += text;
      }
    }
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(stream.text, expected);
    for (const std::string& chunk : stream.writes) EXPECT_FALSE(chunk.empty());
  }
}

TEST(OutputTest, PutNumberHasTheWidthOfAZeroPaddedField) {
  struct Case {
    std::int64_t value;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "0"},
      {0, 3, "000"},
      {1, 3, "001"},
      {42, 3, "042"},
      {999, 3, "999"},
      {1000, 3, "1000"},
      {40000, 3, "40000"},
      {32768, 3, "32768"},
      {7, 1, "7"},
      {12, 0, "12"},
      // The sign takes a column of the width, before the zeros.
      {-5, 3, "-05"},
      {-5, 0, "-5"},
      {-123, 3, "-123"},
      {INT64_MAX, 3, "9223372036854775807"},
      {INT64_MIN, 0, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
    RecordingStream stream;
    Output out(stream);
    out.put_number(c.value, c.width);
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(stream.text, c.text);
  }
}

TEST(OutputTest, PutPaddedPadsAndNeverCuts) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string padded;
  };
  const Case cases[] = {
      {"BOL", 8, "BOL     "},
      {"LITCHAR", 8, "LITCHAR "},
      {"CLOSURE!", 8, "CLOSURE!"},
      {"**** unknown ****", 8, "**** unknown ****"},
      {"a.txt", 12, "a.txt       "},
      {"", 3, "   "},
      {"abc", 0, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingStream stream;
    Output out(stream, 4);  // smaller than most fields, so padding crosses flushes
    out.put_padded(c.text, c.width);
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(stream.text, c.padded);
  }
}

TEST(OutputTest, FirstWriteErrorSticksAndLaterOutputIsDropped) {
  for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{4}, OUTPUT_BUFFER_SIZE}) {
    SCOPED_TRACE(buffer_size);
    RecordingStream stream(2, {EIO, ENOSPC});
    Output out(stream, buffer_size);
    out.write("abcd");
    EXPECT_TRUE(out.flush());
    EXPECT_FALSE(out.failed());
    out.write("efgh");
    out.put('i');
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.error(), EIO);
    const std::size_t writes = stream.writes.size();
    out.write("more text than the buffer holds");
    out.put_number(123, 3);
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(stream.writes.size(), writes) << "nothing is sent after a failure";
    EXPECT_EQ(out.error(), EIO) << "the first error is the one kept";
    EXPECT_EQ(stream.text, "abcd");
  }
}

// Both streams sent to one place: what standard output holds goes out before
// a message, so the message follows the output that led to it.
TEST(OutputTest, TiedOutputIsSentBeforeEachWrite) {
  struct Shared final : OutputStream {
    int write(std::string_view bytes) override {
      text.append(bytes);
      return 0;
    }
    std::string text;
  } place;
  Output out(place);
  Output err(place, 0, &out);
  out.write("listing\n");
  err.write("message\n");
  out.write("record\n");
  EXPECT_EQ(place.text, "listing\nmessage\n");
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(place.text, "listing\nmessage\nrecord\n");
}

}  // namespace
}  // namespace trawl
