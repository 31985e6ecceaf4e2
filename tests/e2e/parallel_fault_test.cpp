// Faults met by the search on several threads: output that can't be written,
// a reader that goes away, files that can't be opened or read among many, a
// 0x1A byte in a late range of a cut file, -l stopping a cut file early,
// line numbers carried across hundreds of ranges, and files at the edges of
// the cutting. Every case runs the built
// program on one thread and on several (TRAWL_THREADS), and the runs must
// agree byte for byte on standard output and standard error and on the
// status. Each case is held to an expectation of its own as well (a model
// of the search built on the record model, or the message and status it
// must give), so that the runs can't agree on a wrong answer.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/child_process.h"
#include "testing/record_model.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl::e2e {
namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;
// Where the program cuts a large file, give or take the line it ends in.
constexpr std::size_t RANGE = 256 * KIB;
// The thread counts compared with the one-core run.
constexpr std::size_t THREAD_COUNTS[] = {2, 3, 8};
// A run that takes longer is taken for a hang and killed: far beyond any
// run here, even on a loaded machine, so it never measures speed.
constexpr auto HANG = std::chrono::seconds(30);

const std::string DASHES = std::string(50, '-') + "\n";
const std::string WRITE_FAILED = "Can't write standard output: No space left on device\n";

// ---------------------------------------------------------------------------
// Inputs.

// Lines of many lengths, some longer than a record (127 characters) and so
// read as several records, some ending in a carriage return before the line
// feed, so that cuts fall next to every kind of line end. "fox" is in two
// lines of three (and again at the end of a long line, in its last record);
// "row" is in every line. With `zebra` every line holds "zebra" at its end.
// With `needle_every` a line "needle here" comes at about every that many
// bytes. Exactly `size` bytes, the last of them a line feed.
std::string text_of(std::size_t size, unsigned seed, bool zebra = false, std::size_t needle_every = 0) {
  std::string text;
  if (size == 0) return text;
  text.reserve(size + 512);
  std::size_t next_needle = needle_every;
  for (std::size_t i = seed; text.size() < size; ++i) {
    text += "row ";
    text += std::to_string(i);
    if (i % 3 != 2) text += " fox";
    const std::size_t filler = (i * 7919 + seed) % 83 + (i % 101 == 0 ? 250 : 0);
    for (std::size_t k = 0; k < filler; ++k) text += (k % 6 == 5) ? ' ' : 'x';
    if (i % 101 == 0) text += " fox";
    if (zebra) text += " zebra";
    text += (i % 13 == 0) ? "\r\n" : "\n";
    if (needle_every != 0 && text.size() >= next_needle) {
      text += "needle here\n";
      next_needle += needle_every;
    }
  }
  text.resize(size);
  text.back() = '\n';
  return text;
}

// A line feed at `lf` exactly, lines with "zebra" after it, and a 0x1A at
// `sub`: the file holds "zebra" only after its 0x1A.
std::string cut_with_sub(std::size_t size, std::size_t lf, std::size_t sub, unsigned seed) {
  std::string text = text_of(lf + 1, seed);
  text += text_of(size - text.size(), seed + 7, true);
  text[sub] = '\x1a';
  return text;
}

enum class Kind { FILE, MISSING, DIRECTORY };

struct Entry {
  std::string name;
  Kind kind = Kind::FILE;
};

// The files of the suite, each written when a case first names it (each
// test may run in a process of its own), and kept by name for the model.
class Inputs {
 public:
  Inputs() {
    if (!dir_.ok()) return;
    for (int i = 0; i < 40; ++i) add(numbered("f", i), [i] { return text_of(200 * KIB, 100 + i); });
    // 8 MiB whose only "needle" is its last line, in its last range.
    add("big8", [] { return text_of(8 * MIB - 18, 3) + "needle at the end\n"; });
    // "needle" in every range and more.
    add("everywhere", [] { return text_of(4 * MIB, 5, false, 40 * KIB); });
    add("huge", [] { return text_of(64 * MIB, 11); });
    add("late", [] { return cut_with_sub(16 * MIB, 12 * MIB - 1, 12 * MIB + 3, 13); });
    // Around the cut at 4 ranges in: a 0x1A on the line feed before it, on
    // the first byte after it, a byte on, and a byte before the line feed.
    constexpr std::size_t cut = 4 * RANGE;
    add("sub_on_lf", [] { return cut_with_sub(3 * MIB / 2, cut - 1, cut - 1, 17); });
    add("sub_after", [] { return cut_with_sub(3 * MIB / 2, cut - 1, cut, 19); });
    add("sub_after1", [] { return cut_with_sub(3 * MIB / 2, cut - 1, cut + 1, 23); });
    add("sub_before", [] { return cut_with_sub(3 * MIB / 2, cut - 1, cut - 2, 29); });
    // The line feed a byte after the boundary instead.
    add("sub_lf_late", [] { return cut_with_sub(3 * MIB / 2, cut, cut + 1, 31); });
    // A carriage return right before the 0x1A, as before an end.
    add("sub_cr", [] {
      std::string text = cut_with_sub(3 * MIB / 2, cut - 1, cut + 1, 37);
      text[cut] = '\r';
      return text;
    });
    add("tail", [] { return std::string("row fox zebra\nrow\n"); });
    // Files at the edges of the cutting: just at and just over the size
    // that is cut, a last line without a line feed (and a carriage return
    // before the end), a line far longer than a range, nothing but line
    // feeds, and carriage returns on both sides of a boundary.
    add("edge_exact", [] { return text_of(RANGE, 41); });
    add("edge_plus1", [] { return text_of(RANGE, 43) + "r"; });
    add("edge_nolf", [] { return text_of(3 * RANGE + 77, 47) + "row fox at the end\r"; });
    add("edge_long", [] {
      std::string text;
      while (text.size() < 600 * KIB) text += std::string(995, 'x') + " row ";
      return text + "\n" + text_of(100 * KIB, 53);
    });
    add("edge_lfs", [] { return std::string(3 * RANGE - 1, '\n'); });
    add("edge_cr", [] {
      return text_of(RANGE - 4, 59) + "row\r\n" + text_of(RANGE - 6, 61) + "row\r\rrow\r\n" + text_of(RANGE, 67);
    });
    // Thirty names: some large, some small, some empty, three that are not
    // there and two directories.
    for (int i = 0; i < 30; ++i) {
      const std::string name = numbered("m", i);
      if (i == 0 || i == 14 || i == 29) {
        mixed_.push_back({name, Kind::MISSING});
        continue;
      }
      if (i == 6 || i == 21) {
        ok_ = ok_ && !dir_.make_dir(name).empty();
        mixed_.push_back({name, Kind::DIRECTORY});
        continue;
      }
      static constexpr std::size_t SIZES[] = {600 * KIB, 0, 300 * KIB, 0};
      add(name, [i] { return i % 4 == 1 ? std::string("fox\nrow\n") : text_of(SIZES[i % 4], 200 + i); });
      mixed_.push_back({name, Kind::FILE});
    }
  }

  [[nodiscard]] bool ok() const { return dir_.ok() && ok_; }
  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  [[nodiscard]] const std::vector<Entry>& mixed() const { return mixed_; }
  // The bytes of the file, written first if they are not yet.
  [[nodiscard]] std::string_view bytes(const std::string& name) const {
    auto found = bytes_.find(name);
    if (found == bytes_.end()) {
      const auto make = makers_.find(name);
      if (make == makers_.end()) return {};
      found = bytes_.emplace(name, make->second()).first;
      ok_ = ok_ && !dir_.write(name, found->second).empty();
    }
    return found->second;
  }
  // Every file of `entries` written; false when one could not be.
  [[nodiscard]] bool ready(const std::vector<Entry>& entries) const {
    for (const Entry& entry : entries) {
      if (entry.kind == Kind::FILE) (void)bytes(entry.name);
    }
    return ok();
  }
  // The records of the file as the record model cuts them, worked out once:
  // the model goes a byte at a time, and most files here are modelled under
  // many options.
  [[nodiscard]] const std::vector<std::string>& records(const std::string& name) const {
    auto found = records_.find(name);
    if (found == records_.end()) found = records_.emplace(name, testing::model_record_texts(bytes(name))).first;
    return found->second;
  }

  static std::string numbered(const char* stem, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%02d", stem, i);
    return name;
  }

 private:
  void add(const std::string& name, std::function<std::string()> make) { makers_[name] = std::move(make); }

  testing::TempDir dir_;
  mutable bool ok_ = true;
  std::map<std::string, std::function<std::string()>> makers_;
  mutable std::map<std::string, std::string> bytes_;
  mutable std::map<std::string, std::vector<std::string>> records_;
  std::vector<Entry> mixed_;
};

// ---------------------------------------------------------------------------
// The model: the search of one literal word over named files, as one core
// does it, from the record model.

struct Flags {
  bool count = false;
  bool names = false;
  bool numbers = false;
  bool invert = false;
};

struct Expected {
  std::string body;  // standard output after the listing
  std::string err;   // standard error after the banner
  int status = 1;
};

// With `input_limit` each file is taken only to its last line feed within
// that many bytes, which gives a first part of the whole body (and the
// wrong counts): enough for a reader that takes only a first part.
Expected model(const Inputs& inputs, const std::vector<Entry>& entries, Flags flags, std::string_view word,
               std::size_t input_limit = SIZE_MAX) {
  Expected expected;
  bool trouble = false;
  bool selected = false;
  const bool several = entries.size() > 1;
  const auto count_line = [&](const std::string& name, long count) {
    if (!flags.count) return;
    char line[64];
    if (several) {
      std::snprintf(line, sizeof line, "%-12s: ", name.c_str());
      expected.body += line;
    }
    std::snprintf(line, sizeof line, "%ld\n", count);
    expected.body += line;
  };
  for (const Entry& entry : entries) {
    if (entry.kind == Kind::MISSING) {
      expected.err += "Can't open " + entry.name + "\n";
      trouble = true;
      continue;
    }
    if (entry.kind == Kind::DIRECTORY) {
      expected.err += "Can't read " + entry.name + ": Is a directory\n";
      trouble = true;
      count_line(entry.name, 0);
      continue;
    }
    long count = 0;
    long line_number = 1;
    std::vector<std::string> cut_records;
    const std::string_view bytes = inputs.bytes(entry.name);
    if (bytes.size() > input_limit) {
      cut_records = testing::model_record_texts(bytes.substr(0, bytes.rfind('\n', input_limit) + 1));
    }
    for (const std::string& record : bytes.size() > input_limit ? cut_records : inputs.records(entry.name)) {
      const bool matched = record.find(word) != std::string::npos;
      if (matched) ++count;
      if (matched != flags.invert) {
        selected = true;
        if (!flags.count) {
          if (several || flags.names) expected.body += entry.name + (flags.names ? "\n" : ":");
          if (flags.numbers) {
            char number[32];
            std::snprintf(number, sizeof number, "%03ld:", line_number);
            expected.body += number;
          }
          if (!flags.names) expected.body += record;
        }
      }
      ++line_number;
      if (flags.names && count != 0) break;
    }
    count_line(entry.name, count);
  }
  expected.status = trouble ? 2 : selected ? 0 : 1;
  return expected;
}

std::vector<Entry> files(std::initializer_list<const char*> names) {
  std::vector<Entry> entries;
  for (const char* name : names) entries.push_back({name, Kind::FILE});
  return entries;
}

std::vector<Entry> many_files() {
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back({Inputs::numbered("f", i), Kind::FILE});
  return entries;
}

// ---------------------------------------------------------------------------
// Running the program.

enum class Sink {
  READ_ALL,     // a pipe read to its end
  CLOSE_AFTER,  // a pipe whose reader takes `keep` bytes, then closes it
  FULL,         // /dev/full
};

using Outcome = testing::Finished;

// `args` after the program name; `flags` as an option word, if any.
std::vector<std::string> arguments(Flags flags, std::string_view word, const std::vector<Entry>& entries) {
  std::string option = "-";
  if (flags.count) option += 'c';
  if (flags.names) option += 'l';
  if (flags.numbers) option += 'n';
  if (flags.invert) option += 'v';
  std::vector<std::string> args;
  if (option.size() > 1) args.push_back(option);
  args.emplace_back(word);
  for (const Entry& entry : entries) args.push_back(entry.name);
  return args;
}

Outcome run_trawl(const std::string& dir, const std::vector<std::string>& args, std::size_t threads, Sink sink,
                  std::size_t keep = 0) {
  testing::Command command{.argv = {TRAWL_BINARY}, .env = {"TRAWL_THREADS=" + std::to_string(threads)}, .dir = dir};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.err = testing::StreamTo::pipe();
  command.hang_after = HANG;
#if defined(_WIN32)
  const int full = -1;
#else
  const int full = sink == Sink::FULL ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
#endif
  switch (sink) {
    case Sink::READ_ALL: command.out = testing::StreamTo::pipe(); break;
    case Sink::CLOSE_AFTER: command.out = testing::StreamTo::pipe(keep); break;
    case Sink::FULL: command.out = testing::StreamTo::fd(full); break;
  }
  Outcome run = testing::run(command);
  if (full >= 0) ::close(full);
  // The expectations are written with line feeds: each must have come as
  // the platform's line end. What a reader that went away took is counted
  // in bytes as they went out, and is read back by the caller (cut_meant).
  for (std::string* text : {&run.out, &run.err}) {
    if (sink == Sink::CLOSE_AFTER && text == &run.out) continue;
    const auto meant = testing::as_meant(*text);
    if (meant) {
      *text = *meant;
    } else {
      run.trouble = "a line feed went out bare, not as the platform's line end";
    }
  }
  return run;
}

// What the program meant by the first bytes of its output, which may end
// in a CR whose line feed was never taken.
std::string cut_meant(std::string_view written) {
  if (testing::CRLF_LINE_ENDS && written.ends_with('\r')) written.remove_suffix(1);
  const auto meant = testing::as_meant(written);
  return meant ? *meant : "<a line feed went out bare, not as the platform's line end>";
}

// ---------------------------------------------------------------------------
// Checks.

// Where two byte texts first differ, with the bytes around it: outputs here
// run to tens of megabytes, too many for a line diff.
void expect_same_bytes(std::string_view what, std::string_view expected, std::string_view actual) {
  if (expected == actual) return;
  const auto first = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t at = static_cast<std::size_t>(first.first - expected.begin());
  const std::size_t from = at < 120 ? 0 : at - 120;
  const auto window = [&](std::string_view text) {
    return from >= text.size() ? std::string() : escape_bytes(text.substr(from, 240));
  };
  const long lines = std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  ADD_FAILURE() << what << " differs at byte " << at << " (after " << lines << " line feeds); sizes "
                << expected.size() << " expected, " << actual.size() << " actual\nexpected from byte " << from
                << ": \"" << window(expected) << "\"\nactual from byte " << from << ":   \"" << window(actual)
                << "\"";
}

// Standard error after the banner line; the banner itself must be there.
std::string after_banner(const std::string& err) {
  const std::size_t end = err.find('\n');
  if (!err.starts_with("TRAWL - ") || end == std::string::npos) {
    ADD_FAILURE() << "standard error does not begin with the banner: \"" << escape_bytes(err.substr(0, 200))
                  << "\"";
    return err;
  }
  return err.substr(end + 1);
}

// The listing ends at the first dash line; what follows is the search's.
std::size_t body_start(const std::string& out) {
  const std::size_t dashes = out.find(DASHES);
  return dashes == std::string::npos ? std::string::npos : dashes + DASHES.size();
}

// Runs `args` on one thread and then on each count of THREAD_COUNTS, checks
// every run against the first, and gives the first for the caller's own
// expectations.
Outcome run_everywhere(const Inputs& inputs, const std::vector<std::string>& args, Sink sink, std::size_t keep = 0) {
  Outcome one = run_trawl(inputs.path(), args, 1, sink, keep);
  EXPECT_EQ(one.trouble, "");
  EXPECT_FALSE(one.hung) << "one thread: no end within " << HANG.count() << " s";
  for (const std::size_t threads : THREAD_COUNTS) {
    SCOPED_TRACE("TRAWL_THREADS=" + std::to_string(threads) + " against 1");
    const Outcome many = run_trawl(inputs.path(), args, threads, sink, keep);
    EXPECT_EQ(many.trouble, "");
    EXPECT_FALSE(many.hung) << "no end within " << HANG.count() << " s";
    EXPECT_EQ(many.status, one.status) << "exit status";
    expect_same_bytes("standard output", one.out, many.out);
    expect_same_bytes("standard error", one.err, many.err);
  }
  return one;
}

std::string show(const std::vector<std::string>& args) {
  std::string text = "trawl";
  for (const std::string& arg : args) text += " " + arg;
  return text.size() > 200 ? text.substr(0, 200) + " ..." : text;
}

class ParallelFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { inputs_ = std::make_unique<Inputs>(); }
  static void TearDownTestSuite() { inputs_.reset(); }
  void SetUp() override { ASSERT_TRUE(inputs_->ok()) << "can't write the inputs under " << inputs_->path(); }

  // Runs the search everywhere, reading all of its output, and holds it to
  // the model as well.
  static void expect_as_modelled(const std::vector<Entry>& entries, Flags flags, std::string_view word) {
    ASSERT_TRUE(inputs_->ready(entries)) << "can't write the inputs under " << inputs_->path();
    const std::vector<std::string> args = arguments(flags, word, entries);
    SCOPED_TRACE(show(args));
    const Outcome one = run_everywhere(*inputs_, args, Sink::READ_ALL);
    const Expected expected = model(*inputs_, entries, flags, word);
    EXPECT_EQ(one.status, expected.status) << "exit status";
    const std::size_t body = body_start(one.out);
    ASSERT_NE(body, std::string::npos) << "no listing";
    expect_same_bytes("standard output after the listing, against the model", expected.body,
                      std::string_view(one.out).substr(body));
    expect_same_bytes("standard error after the banner, against the model", expected.err, after_banner(one.err));
  }

  static std::unique_ptr<Inputs> inputs_;
};

std::unique_ptr<Inputs> ParallelFaultTest::inputs_;

std::vector<Entry> edge_files() {
  return files({"edge_exact", "edge_plus1", "edge_nolf", "edge_long", "edge_lfs", "edge_cr", "tail"});
}

// ---------------------------------------------------------------------------
// The cases.

// A write that fails ends the run with one message, last: no file after it
// is opened or reported, whichever thread was ahead.
TEST_F(ParallelFaultTest, FullOutputIsReportedOnceAndLast) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no /dev/full, whose writes fail for want of space";
#endif
  std::vector<Entry> many_then_big = many_files();
  many_then_big.push_back({"big8", Kind::FILE});
  std::vector<Entry> missing_last = many_then_big;
  missing_last.push_back({"gone", Kind::MISSING});
  std::vector<Entry> missing_first = missing_last;
  missing_first.insert(missing_first.begin(), {"gone0", Kind::MISSING});
  std::vector<Entry> directory_last = many_then_big;
  directory_last.push_back({"m06", Kind::DIRECTORY});
  struct Row {
    const char* what;
    Flags flags;
    std::vector<Entry> entries;
    // The whole of standard error after the banner, where it is known
    // whatever the sizes of the buffers; else only that it ends in the
    // message, once.
    const char* err;
  };
  const Row rows[] = {
      {"many files and a big one", {}, many_then_big, "Can't write standard output: No space left on device\n"},
      {"then a missing file", {}, missing_last, "Can't write standard output: No space left on device\n"},
      {"with numbers", {.numbers = true}, missing_last, "Can't write standard output: No space left on device\n"},
      {"then a directory", {.invert = true}, directory_last, "Can't write standard output: No space left on device\n"},
      {"one big file", {}, files({"big8"}), "Can't write standard output: No space left on device\n"},
      {"one big file, inverted", {.invert = true}, files({"big8"}), "Can't write standard output: No space left on device\n"},
      // Output too small to fill a buffer fails when it is written at the
      // end, after every file has been tried.
      {"a small output, then a missing file", {}, {{"tail"}, {"gone", Kind::MISSING}},
       "Can't open gone\nCan't write standard output: No space left on device\n"},
      {"a missing file first", {}, missing_first, nullptr},
      {"counts only", {.count = true}, missing_first, nullptr},
      {"names only", {.names = true}, missing_last, nullptr},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(inputs_->ready(row.entries)) << "can't write the inputs under " << inputs_->path();
    const std::vector<std::string> args = arguments(row.flags, "fox", row.entries);
    SCOPED_TRACE(std::string(row.what) + ": " + show(args) + " >/dev/full");
    const Outcome one = run_everywhere(*inputs_, args, Sink::FULL);
    EXPECT_EQ(one.status, 2) << "exit status";
    const std::string err = after_banner(one.err);
    if (row.err != nullptr) {
      EXPECT_EQ(err, row.err);
    } else {
      EXPECT_TRUE(err.ends_with(WRITE_FAILED)) << "standard error: \"" << escape_bytes(err) << "\"";
      EXPECT_EQ(err.find(WRITE_FAILED), err.size() - WRITE_FAILED.size()) << "reported more than once";
    }
  }
}

// A reader that goes away ends the run quietly, with the status it had
// then, and the bytes it took are the first of the whole output. Files
// after the point where it went are never opened, though threads may have
// been ahead: they give no message and no status.
TEST_F(ParallelFaultTest, ClosedPipeEndsTheRunQuietly) {
  std::vector<Entry> missing_first = many_files();
  missing_first.insert(missing_first.begin(), {"gone", Kind::MISSING});
  std::vector<Entry> failing_last = many_files();
  failing_last.push_back({"gone", Kind::MISSING});
  failing_last.push_back({"m06", Kind::DIRECTORY});
  struct Row {
    const char* what;
    Flags flags;
    const char* word;
    std::vector<Entry> entries;
    std::size_t keep;
    const char* err;  // after the banner
    int status;
  };
  const Row rows[] = {
      {"inverted on a 64 MiB file", {.invert = true}, "needle", files({"huge"}), 64 * KIB, "", 0},
      {"numbered on a 64 MiB file", {.numbers = true}, "row", files({"huge"}), 3 * MIB, "", 0},
      {"closed before a byte is read", {.invert = true}, "needle", files({"huge"}), 0, "", 0},
      {"many files", {}, "row", many_files(), 100 * KIB, "", 0},
      {"many files, closed before a byte", {}, "row", many_files(), 0, "", 0},
      {"a missing file first", {.numbers = true}, "row", missing_first, 10 * KIB, "Can't open gone\n", 2},
      {"files that fail after the reader went", {}, "row", failing_last, 100 * KIB, "", 0},
      {"files that fail after it went, numbered", {.numbers = true}, "row", failing_last, 0, "", 0},
      // Output too small to fill a buffer meets the closed pipe only at the
      // end, after every file has been tried.
      {"a small output, then a missing file", {}, "fox", {{"tail"}, {"gone", Kind::MISSING}}, 0,
       "Can't open gone\n", 2},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(inputs_->ready(row.entries)) << "can't write the inputs under " << inputs_->path();
    const std::vector<std::string> args = arguments(row.flags, row.word, row.entries);
    SCOPED_TRACE(std::string(row.what) + ": " + show(args) + " | head -c " + std::to_string(row.keep));
    const Outcome one = run_everywhere(*inputs_, args, Sink::CLOSE_AFTER, row.keep);
    const Expected expected = model(*inputs_, row.entries, row.flags, row.word, row.keep + MIB);
    EXPECT_EQ(one.status, row.status) << "exit status";
    EXPECT_EQ(after_banner(one.err), row.err) << "standard error after the banner";
    ASSERT_GE(expected.body.size(), row.keep) << "the model was given too little of the input";
    EXPECT_EQ(one.out.size(), row.keep) << "the reader took less than it asked for";
    const std::string out = cut_meant(one.out);
    const std::size_t body = body_start(out);
    if (body != std::string::npos) {
      const std::string_view taken = std::string_view(out).substr(body);
      expect_same_bytes("what was read after the listing, against the model",
                        std::string_view(expected.body).substr(0, taken.size()), taken);
    }
  }
}

// Files that can't be opened or read, among many large and small: each
// message in its place, everything else in order.
TEST_F(ParallelFaultTest, MissingFilesAndDirectoriesAmongMany) {
  const Flags rows[] = {
      {}, {.count = true}, {.numbers = true}, {.names = true}, {.count = true, .invert = true},
  };
  for (const Flags& flags : rows) expect_as_modelled(inputs_->mixed(), flags, "fox");
}

// A 0x1A ends its file for good, though the ranges after it are searched
// ahead: nothing of them is written or counted, and the next file is read.
TEST_F(ParallelFaultTest, SubByteInALateRangeEndsTheFile) {
  const std::vector<Entry> entries =
      files({"late", "sub_on_lf", "sub_after", "sub_after1", "sub_before", "sub_lf_late", "sub_cr", "tail"});
  // The inputs are what they claim: "zebra" only after each 0x1A.
  for (const Entry& entry : entries) {
    if (entry.name == "tail") continue;
    const std::string_view bytes = inputs_->bytes(entry.name);
    const std::size_t sub = bytes.find('\x1a');
    ASSERT_NE(sub, std::string_view::npos) << entry.name;
    EXPECT_GT(sub, 3 * RANGE) << entry.name;
    EXPECT_EQ(bytes.substr(0, sub).find("zebra"), std::string_view::npos) << entry.name;
    EXPECT_NE(bytes.substr(sub).find("zebra"), std::string_view::npos) << entry.name;
  }
  struct Row {
    Flags flags;
    const char* word;
  };
  const Row rows[] = {
      {{}, "fox"},
      {{.numbers = true}, "fox"},
      {{.count = true}, "fox"},
      {{.names = true}, "fox"},
      {{.count = true, .invert = true}, "fox"},
      {{}, "zebra"},
      {{.count = true}, "zebra"},
      {{.names = true}, "zebra"},
      {{.names = true, .numbers = true}, "zebra"},
      {{.count = true, .invert = true}, "zebra"},
  };
  for (const Row& row : rows) expect_as_modelled(entries, row.flags, row.word);
}

// -l stops a cut file at its first hit: the name once, whether the hit is
// in the last range or in every range.
TEST_F(ParallelFaultTest, NamesOnlyWritesTheNameOnce) {
  const Flags rows[] = {
      {.names = true},
      {.count = true, .names = true},
      {.names = true, .numbers = true},
      {.names = true, .invert = true},
  };
  for (const Flags& flags : rows) {
    expect_as_modelled(files({"big8"}), flags, "needle");
    expect_as_modelled(files({"everywhere"}), flags, "needle");
    expect_as_modelled(files({"big8", "everywhere", "f00", "big8"}), flags, "needle");
  }
  // And what the model says, spelled out.
  const Outcome one = run_everywhere(*inputs_, {"-l", "needle", "big8", "everywhere", "big8"}, Sink::READ_ALL);
  const std::size_t body = body_start(one.out);
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(one.out.substr(body), "big8\neverywhere\nbig8\n");
  EXPECT_EQ(one.status, 0);
}

// Line numbers run on across hundreds of ranges, long lines counted as the
// records they are read as.
TEST_F(ParallelFaultTest, LineNumbersAcrossHundredsOfRanges) {
  ASSERT_GE(inputs_->bytes("huge").size(), 64 * MIB);
  expect_as_modelled(files({"huge"}), {.numbers = true}, "fox");
}

// Where the cutting is hardest: files just at and over the size that is
// cut, no line feed where a cut should fall, carriage returns around one.
TEST_F(ParallelFaultTest, CutsAtTheEdges) {
  struct Row {
    Flags flags;
    const char* word;
  };
  const Row rows[] = {
      {{}, "row"},
      {{.numbers = true}, "row"},
      {{.numbers = true, .invert = true}, "needle"},
      {{.count = true}, "row"},
      {{.names = true, .numbers = true}, "fox at"},
  };
  for (const Row& row : rows) expect_as_modelled(edge_files(), row.flags, row.word);
}

}  // namespace
}  // namespace trawl::e2e
