// Loading expressions from the argument or from a pattern file: one
// expression per record, the template room, the listing order, and the
// runs that end because the pattern file can't be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "front/load_patterns.h"
#include "front/options.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "testing/in_process.h"
#include "testing/streams.h"
#include "testing/temp_dir.h"
#include "testing/templates.h"

namespace trawl {
namespace {

using namespace std::string_literals;
using testing::Chain;
using testing::Chains;
using testing::DASH_LINE;
using testing::describe_chain;

// What one load leaves behind, copied out as text so that it outlives the heap and the list, which
// are gone once load() returns. An empty `count` means the load failed, which is not the same as a
// count of 0.
struct Loaded {
  std::optional<std::size_t> count;
  Chains chains;  // every template in the list, in list order
  std::string out;
  std::string err;
  std::string argument;  // after loading
};

// Runs load_expressions once on a fresh heap, so identifiers start again at 0x1 in each call.
// `argument` is a copy because loading may fold it in place; it is the expression itself or, with
// `from_file`, the name of the pattern file.
Loaded load(std::string argument, const Options& options, std::size_t room = TEMPLATE_ROOM) {
  Heap heap;
  TemplateList list(heap);
  StringOutput out_stream;
  StringOutput err_stream;
  Output out(out_stream);
  Output err(err_stream, 0);
  LoadContext context{options, heap, out, err};
  Loaded loaded;
  loaded.count = load_expressions(list, room, argument, context);
  EXPECT_LE(list.count, room);
  if (loaded.count) {
    EXPECT_EQ(*loaded.count, list.count);
  }
  // Done on failure too, so a test can see what was stored before the illegal record. The tokens
  // must be described while `list` and `heap` are still alive.
  for (std::size_t i = 0; i < list.count; ++i) loaded.chains.push_back(describe_chain(list.slots[i]));
  EXPECT_TRUE(out.flush());
  loaded.out = out_stream.text;
  loaded.err = err_stream.text;
  loaded.argument = argument;
  return loaded;
}

// repeated("La", 3) is the chain {"La", "La", "La"}.
Chain repeated(const std::string& token, std::size_t n) { return Chain(n, token); }

class LoadPatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
  }

  // Writes a pattern file and gives its name.
  std::string write_file(const std::string& bytes) {
    const std::string name = (dir_ / ("patterns" + std::to_string(files_++))).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before anyone opens it by name. Zero bytes in the string are written too.
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
  }

  Loaded load_file(const std::string& bytes, bool fold_case = false) {
    Options options;
    options.from_file = true;
    options.fold_case = fold_case;
    return load(write_file(bytes), options);
  }

  trawl::testing::TempDir temp_;
  std::filesystem::path dir_;
  // Numbers the names, so a second file in one test does not overwrite the first.
  int files_ = 0;
};

TEST_F(LoadPatternsTest, EveryRecordIsOneExpression) {
  struct Case {
    std::string file;
    Chains expected;
  };
  // In a chain, "L" and a character stand for one LITCHAR. Alternatives count one by one:
  // "a\nb|c\nd\n" is three records but four templates. The 130 a's split into 127 and 3.
  const Case cases[] = {
      {"a\nb|c\nd\n", {{"La"}, {"Lb"}, {"Lc"}, {"Ld"}}},
      {"a\r\nbc\r\n", {{"La"}, {"Lb", "Lc"}}},
      {"ab", {{"La", "Lb"}}},
      {"a$\n^b\n", {{"La", "$"}, {"^", "Lb"}}},
      // A backslash escapes the record's own line feed; a class reads on
      // through it.
      {"a\\\n", {{"La", "L\n"}}},
      {"[ab\n", {{"[\nab]"}}},
      // A zero byte ends the record's text.
      {"a\0b\nc\n"s, {{"La"}, {"Lc"}}},
      // A long line is several records, so several expressions.
      {std::string(130, 'a') + "\n", {repeated("La", 127), repeated("La", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.file));
    const Loaded loaded = load_file(c.file);
    EXPECT_EQ(loaded.count, c.expected.size());
    EXPECT_EQ(loaded.chains, c.expected);
    EXPECT_EQ(loaded.err, "");
  }
}

TEST_F(LoadPatternsTest, ListingIsLastLoadedFirst) {
  // "a" is compiled first and takes 0x1, "b" takes 0x2, yet "b" is listed first. A line of dashes
  // follows each template, the last one included.
  EXPECT_EQ(load_file("a\nb\n").out,
            "LITCHAR  at: 0x2,lchar = b, next = 0x0\n\n"s + std::string(DASH_LINE) +
                "LITCHAR  at: 0x1,lchar = a, next = 0x0\n\n" + std::string(DASH_LINE));

  const Loaded loaded = load_file("a\nb|c\nd\n");
  std::string lchars;
  const std::regex lchar("lchar = (.)");
  for (auto it = std::sregex_iterator(loaded.out.begin(), loaded.out.end(), lchar); it != std::sregex_iterator();
       ++it) {
    lchars += (*it)[1];
  }
  EXPECT_EQ(lchars, "dcba");
  EXPECT_TRUE(loaded.out.ends_with("next = 0x0\n\n"s + std::string(DASH_LINE)));

  Options options;
  const Loaded argument = load("a|b", options);
  // Only the listing runs backwards; the slots keep the order of loading.
  EXPECT_EQ(argument.chains, (Chains{{"La"}, {"Lb"}}));
  EXPECT_TRUE(argument.out.starts_with("LITCHAR  at: 0x2,lchar = b")) << argument.out;
}

TEST_F(LoadPatternsTest, FoldCaseFoldsRecordsAndTheArgumentInPlace) {
  // Folding comes before escapes are read: "\q" becomes "\Q", which stands for a plain Q. In the
  // argument below, "\n" becomes "\N" and still gives a line feed.
  EXPECT_EQ(load_file("ab\n\\q\n", true).chains, (Chains{{"LA", "LB"}, {"LQ"}}));
  Options options;
  options.fold_case = true;
  const Loaded loaded = load("a|b\\n", options);
  EXPECT_EQ(loaded.argument, "A|B\\N");
  EXPECT_EQ(loaded.chains, (Chains{{"LA"}, {"LB", "L\n"}}));
}

TEST_F(LoadPatternsTest, IllegalRecordEndsTheLoadBeforeAnyListing) {
  struct Case {
    std::string file;
    std::string out;
    std::size_t stored;  // templates loaded before the illegal one
  };
  // The message shows the failing alternative with the record's own line feed, then adds one,
  // hence the empty line. For "a|\n" the alternative "a" is already stored, so only the line feed
  // after the bar is shown.
  const Case cases[] = {
      {"\n", "Illegal expression: \n\n", 0},
      {"a\n\nb\n", "Illegal expression: \n\n", 1},
      {"x\ny^z\nw\n", "Illegal expression: y^z\n\n", 1},
      {"a|\n", "Illegal expression: \n\n", 1},
      // A line of exactly 127 characters leaves its line feed as a record
      // of its own, an empty one.
      {std::string(127, 'a') + "\n", "Illegal expression: \n\n", 1},
      // Without a final line feed the message has no empty line.
      {"a\nb**", "Illegal expression: b**\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.file));
    const Loaded loaded = load_file(c.file);
    // Templates may be stored, but no count comes back, and the output holds the message alone.
    EXPECT_FALSE(loaded.count.has_value());
    EXPECT_EQ(loaded.out, c.out);
    EXPECT_EQ(loaded.chains.size(), c.stored);
    EXPECT_EQ(loaded.err, "");
  }
}

TEST_F(LoadPatternsTest, EmptyAndMissingFiles) {
  const Loaded empty = load_file("");
  // To the loader an empty file is a success with no templates; a missing one is a failure.
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");

  Options options;
  options.from_file = true;
  const std::string missing = (dir_ / "missing").string();
  const Loaded loaded = load(missing, options);
  EXPECT_FALSE(loaded.count.has_value());
  EXPECT_EQ(loaded.err, "Can't open " + missing + "\n");
  EXPECT_EQ(loaded.out, "");
}

TEST_F(LoadPatternsTest, RunsThatEndOnThePatternFile) {
  const std::string usage = " usage: trawl [-cefhlnvy] [expression] <files ...>\n";
  const auto empty = testing::run_trawl({"-f", write_file("")}, "a\n");
  EXPECT_EQ(empty.status, EXIT_TROUBLE);
  EXPECT_EQ(empty.err_after_banner(), "2" + usage);
  EXPECT_EQ(empty.out, "");

  const std::string missing = (dir_ / "missing").string();
  const auto not_there = testing::run_trawl({"-f", missing}, "a\n");
  EXPECT_EQ(not_there.status, EXIT_TROUBLE);
  EXPECT_EQ(not_there.err_after_banner(), "Can't open " + missing + "\n");
  EXPECT_EQ(not_there.out, "");

  // A directory opens but can't be read as a file of records.
  const std::string directory = dir_.string();
  const auto dir = testing::run_trawl({"-f", directory}, "a\n");
  EXPECT_EQ(dir.status, EXIT_TROUBLE);
  const std::string message = dir.err_after_banner();
  EXPECT_TRUE(message == "Can't open " + directory + "\n" || message == "Can't read " + directory + ": Is a directory\n")
      << message;
  EXPECT_EQ(dir.out, "") << "nothing listed, nothing searched";

  const auto illegal = testing::run_trawl({"-f", write_file("a\n^*\n")}, "a\n");
  EXPECT_EQ(illegal.status, EXIT_TROUBLE);
  EXPECT_EQ(illegal.out, "Illegal expression: ^*\n\n");
}

TEST_F(LoadPatternsTest, TheRoomHoldsSixtyFourTemplates) {
  // Record 64 fills the last slot with its first alternative; the illegal
  // second alternative and the illegal 65th record are never compiled.
  std::string file;
  // Writes 63 records, leaving one slot free for "b" from record 64.
  for (std::size_t i = 0; i + 1 < TEMPLATE_ROOM; ++i) file += "a\n";
  file += "b|*\n*\n";
  const Loaded from_file = load_file(file);
  // Had either "*" been compiled, the load would have failed and there would be no count.
  EXPECT_EQ(from_file.count, TEMPLATE_ROOM);
  EXPECT_EQ(from_file.chains.back(), Chain{"Lb"});
  EXPECT_EQ(from_file.out.find("Illegal"), std::string::npos);

  // The same limit within one expression: 64 alternatives fill the room and the illegal 65th is
  // not reached.
  std::string expression;
  for (std::size_t i = 0; i < TEMPLATE_ROOM; ++i) expression += "a|";
  expression += "*";
  Options options;
  const Loaded argument = load(expression, options);
  EXPECT_EQ(argument.count, TEMPLATE_ROOM);
  std::size_t dash_lines = 0;
  for (std::size_t at = argument.out.find(DASH_LINE); at != std::string::npos;
       at = argument.out.find(DASH_LINE, at + 1)) {
    ++dash_lines;
  }
  EXPECT_EQ(dash_lines, TEMPLATE_ROOM);

  // The limit is the `room` passed in, not the constant: with 2, the third alternative is left
  // alone.
  const Loaded small_room = load("a|b|*", options, 2);
  EXPECT_EQ(small_room.chains, (Chains{{"La"}, {"Lb"}}));
}

}  // namespace
}  // namespace trawl
