// Block search against the per-record loop on whole random runs: random
// expressions of the whole language (and now and then an illegal one), or
// random pattern files under -f, random option words, and zero to three
// inputs with long lines, CR LF and lone CR, zero bytes, 0x1A, no final line
// feed, empty files, a file that does not exist and a directory. Each run
// goes along every search path (each engine, files read in blocks of
// several sizes, standard input in small reads) and must write what the
// per-record loop writes, byte for byte, and end with its status. The paths
// run the best vector level this machine has; each lower level (scalar, and
// SSE2 where AVX2 is best) joins them on one run in LOWER_LEVEL_EVERY, each
// at its own offset, so that every level meets every engine for some 10%
// more time a level. Seeds are fixed; a failure names its seed and shows
// the inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/path_diff.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

constexpr std::uint32_t SEEDS_PER_SHARD = 5000;
constexpr std::size_t SHARDS = 4;
// Seeds between two whose files are also searched on several threads.
constexpr std::uint32_t THREADED_EVERY = 4;
// Runs between two that a lower vector level takes too.
constexpr std::uint32_t LOWER_LEVEL_EVERY = 8;
// Inputs longer than this are shown cut in failure messages.
constexpr std::size_t SHOWN_BYTES = 600;

std::size_t stride() {
  if (const char* text = std::getenv("TRAWL_DIFF_STRIDE")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return TRAWL_DIFF_STRIDE;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }

  // Option letters in any order and case, now and then none at all.
  std::string word() {
    static constexpr std::string_view LETTERS = "cehlnvycehlnvyCV";
    std::string text = "-";
    const std::size_t count = below(4);
    for (std::size_t i = 0; i < count; ++i) text += LETTERS[below(LETTERS.size())];
    return text == "-" ? "-e" : text;
  }

  std::string expression() {
    if (one_in(12)) return garbage();
    std::string text;
    const std::size_t alternatives = one_in(4) ? 2 + below(2) : 1;
    for (std::size_t a = 0; a < alternatives; ++a) {
      if (a != 0) text += '|';
      text += alternative();
    }
    return text;
  }

  // A pattern file: a few expressions, one a line, in text-mode line ends.
  std::string pattern_file() {
    std::string text;
    const std::size_t count = 1 + below(4);
    for (std::size_t i = 0; i < count; ++i) {
      text += expression();
      if (i + 1 < count || !one_in(3)) text += one_in(4) ? "\r\n" : "\n";
    }
    return text;
  }

  std::string input() {
    switch (below(12)) {
      case 0: return "";
      case 1: return big_input();
      default: break;
    }
    std::string text;
    const std::size_t lines = below(40);
    for (std::size_t i = 0; i < lines; ++i) text += line();
    if (!matching_.empty() && one_in(2)) text += matching_;
    if (!text.empty() && one_in(3)) text.pop_back();  // no final line feed
    if (one_in(6)) text += '\r';
    if (one_in(10)) text.insert(below(text.size() + 1), 1, '\x1A');
    return text;
  }

 private:
  char literal() {
    static constexpr std::string_view LITERALS = "abcabcxyzAB0 -+?(){}";
    if (one_in(12)) return static_cast<char>(0xC1 + below(3));  // above 0x7F: A..C | 0x80
    return LITERALS[below(LITERALS.size())];
  }

  std::string escape() {
    static constexpr std::string_view ESCAPES[] = {"\\n", "\\r", "\\t", "\\s", "\\\\", "\\.", "\\[",
                                                   "\\]", "\\*", "\\^", "\\$", "\\N", "\\a", "\\d"};
    return std::string(ESCAPES[below(std::size(ESCAPES))]);
  }

  std::string members() {
    static constexpr std::string_view RANGES[] = {"a-c", "c-a", "x-z", "0-9", "A-Z", "a-z", "\\n-\\r"};
    std::string set;
    if (one_in(6)) set += '-';
    const std::size_t count = 1 + below(3);
    for (std::size_t i = 0; i < count; ++i) {
      switch (below(4)) {
        case 0: set += RANGES[below(std::size(RANGES))]; break;
        case 1: set += escape(); break;
        default: set += literal(); break;
      }
    }
    if (one_in(6)) set += '-';
    return set;
  }

  std::string element() {
    switch (below(8)) {
      case 0: return ".";
      // Appended, not "[" + members(): g++ 12 warns falsely (-Wrestrict) on
      // a literal added to a temporary string.
      case 1: return std::string("[").append(members()).append("]");
      case 2: return std::string("[^").append(members()).append("]");
      case 3: return escape();
      default: return std::string(1, literal());
    }
  }

  std::string alternative() {
    if (one_in(10)) return long_alternative();
    std::string text;
    if (one_in(4)) text += '^';
    const std::size_t elements = (text.empty() ? 1 : 0) + below(5);
    for (std::size_t i = 0; i < elements; ++i) {
      text += element();
      if (one_in(3)) text += '*';
    }
    if (one_in(4) || text.empty()) text += '$';
    return text;
  }

  // A run about as long as a block engine keeps of one (mostly dots), then
  // literals with closures, perhaps before the end of the line. Random lines
  // seldom hold a match of it, so a line made to match joins the inputs.
  std::string long_alternative() {
    std::string text;
    std::string fit;
    for (std::size_t n = 62 + below(2); n > 0; --n) {
      text += '.';
      fit += 'x';
    }
    for (std::size_t n = 2 + below(4); n > 0; --n) {
      const char c = literal();
      text += c;
      if (one_in(3)) {
        text += '*';
        fit += std::string(below(3), c);
      } else {
        fit += c;
      }
    }
    const bool ends_line = one_in(3);
    if (ends_line) text += '$';
    matching_ += std::string(below(20), 'a') + fit + (ends_line ? "" : "b") + (one_in(4) ? "\r\n" : "\n");
    return text;
  }

  // Bytes of the language in no particular order: mostly illegal.
  std::string garbage() {
    static constexpr std::string_view BYTES = "ab.*^$[]-|\\";
    std::string text;
    const std::size_t length = below(6);
    for (std::size_t i = 0; i < length; ++i) text += BYTES[below(BYTES.size())];
    return text;
  }

  std::string line() {
    static constexpr std::string_view COMMON = "aabbccxyzAB0 ";
    std::string text;
    std::size_t length = 0;
    switch (below(8)) {
      case 0: length = 120 + below(20); break;    // either side of the record cut
      case 1: length = 128 + below(400); break;  // several records
      default: length = below(20); break;
    }
    for (std::size_t i = 0; i < length; ++i) {
      switch (below(40)) {
        case 0: text += '\0'; break;
        case 1: text += '\r'; break;
        case 2: text += static_cast<char>(0xC1 + below(3)); break;
        case 3: text += '\t'; break;
        default: text += COMMON[below(COMMON.size())]; break;
      }
    }
    text += one_in(4) ? "\r\n" : "\n";
    return text;
  }

  // Past a few pages, so that reads of a page end inside it, now and then with the text end far in.
  std::string big_input() {
    std::string text;
    const std::size_t size = 4096 + below(16384);
    while (text.size() < size) text += line();
    if (one_in(3)) text.insert(4000 + below(text.size() - 4000), 1, '\x1A');
    return text;
  }

  std::mt19937 random_;
  std::string matching_;  // lines that match the long alternatives made
};

class BlockRandomTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockRandomTest, EveryPathWritesWhatRecordsWrite) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(dir.make_dir("directory").empty());
  // Named from inside the directory, so that names in the output are short.
  const WorkingDir inside(dir.path());
  ASSERT_TRUE(inside.ok());
  // Paths by offset among LOWER_LEVEL_EVERY runs: the best level's, and at
  // offset i + 1 those of lower level i besides.
  std::vector<std::vector<SearchPath>> files(LOWER_LEVEL_EVERY, file_paths());
  std::vector<std::vector<SearchPath>> threaded(LOWER_LEVEL_EVERY, file_paths());
  for (std::vector<SearchPath>& paths : threaded) {
    for (SearchPath& path : thread_paths()) paths.push_back(std::move(path));
  }
  std::vector<std::vector<SearchPath>> streams(LOWER_LEVEL_EVERY, stream_paths());
  const std::vector<VectorLevel> lower = lower_vector_levels();
  ASSERT_LT(lower.size(), LOWER_LEVEL_EVERY);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    for (SearchPath& path : at_level(file_paths(), lower[i])) {
      files[i + 1].push_back(path);
      threaded[i + 1].push_back(std::move(path));
    }
    for (SearchPath& path : at_level(stream_paths(), lower[i])) streams[i + 1].push_back(std::move(path));
  }
  const std::size_t every = stride();

  std::size_t failures = 0;
  const auto first = static_cast<std::uint32_t>(1 + GetParam() * SEEDS_PER_SHARD);
  for (std::uint32_t seed = first; seed < first + SEEDS_PER_SHARD; seed += static_cast<std::uint32_t>(every)) {
    Generator generate(seed);
    std::string word = generate.word();
    std::string context;
    std::vector<std::string> args{word};
    if (generate.one_in(5)) {
      // A pattern file; "f" joins the word.
      args.front() += generate.one_in(2) ? 'f' : 'F';
      const std::string patterns = generate.pattern_file();
      ASSERT_FALSE(dir.write("patterns", patterns).empty());
      args.push_back("patterns");
      context += "pattern file: " + e2e::quote_bytes(patterns, SHOWN_BYTES) + "\n";
    } else {
      args.push_back(generate.expression());
    }
    const std::size_t count = generate.below(4);
    std::string standard_input;
    if (count == 0) {
      standard_input = generate.input();
      context += "standard input: " + e2e::quote_bytes(standard_input, SHOWN_BYTES) + "\n";
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (generate.one_in(12)) {
        args.push_back(generate.one_in(2) ? "missing" : "directory");
        continue;
      }
      const std::string bytes = generate.input();
      const std::string name = "input" + std::to_string(i);
      ASSERT_FALSE(dir.write(name, bytes).empty());
      args.push_back(name);
      context += name + ": " + e2e::quote_bytes(bytes, SHOWN_BYTES) + "\n";
    }
    // Threads cut the files into ranges of a few bytes, thousands a run:
    // every THREADED_EVERY-th seed run goes that way too. Counted in runs,
    // not seed values, so that no stride steps over all of them.
    const std::size_t run = (seed - first) / every;
    const std::size_t offset = run % LOWER_LEVEL_EVERY;
    const auto& named = run % THREADED_EVERY == 0 ? threaded[offset] : files[offset];
    const std::string difference = compare_paths(args, standard_input, count == 0 ? streams[offset] : named);
    EXPECT_TRUE(difference.empty()) << "seed " << seed << "\n" << context << difference;
    if (!difference.empty() && ++failures == 5) FAIL() << "stopping after five differences";
  }
}

std::string shard_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return "seeds_" + std::to_string(1 + info.param * SEEDS_PER_SHARD) + "_to_" +
         std::to_string((info.param + 1) * SEEDS_PER_SHARD);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BlockRandomTest, ::testing::Range<std::size_t>(0, SHARDS), shard_name);

}  // namespace
}  // namespace trawl::testing
