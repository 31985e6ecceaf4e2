// The documentation against the program. The manual page must describe every
// option letter and quote every text the program writes, taken from the
// sources by a scan so that the list can't go stale; it must lint clean; and
// every example in README.md and in the manual page's EXAMPLES must write,
// byte for byte, what the document shows.
//
// README examples are the ```console blocks: each "$ " line is a command, run
// by sh in docs/examples with the built trawl first on PATH, and the lines
// up to the next command or the end of the block are its standard output.
// Standard error is not shown unless the command redirects it, so all it may
// hold is the banner. The manual page's EXAMPLES are run the same way: each
// is a no-fill block (.nf to .fi) whose rendered lines read as a console
// block does, and a command set outside such a block fails the test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/text_mode.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = TRAWL_SOURCE_DIR;
const fs::path BINARY_DIR = TRAWL_BINARY_DIR;
// The page as the build configured it from docs/trawl.1.in, version filled in.
const fs::path MAN_PAGE = TRAWL_MAN_PAGE;
constexpr std::string_view BANNER_START = "TRAWL - ";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string collapse_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The body of a C++ string literal as the bytes it stands for.
std::string unescape_literal(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char c = body[++i];
    out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
  }
  return out;
}

struct Found {
  std::string text;    // as the user sees it, blanks collapsed
  bool whole_line;     // written with its line feed, so nothing may follow it
  std::string where;   // source file, for the failure message
};

// Every text the program writes: literals handed to an output's write(),
// upper-case string constants (the banner, the dash line), and the names a
// function returns (the token type names of the listing).
std::vector<Found> scan_program_texts() {
  static const std::array<std::regex, 3> patterns = {
      std::regex(R"re(\.write\("((?:[^"\\]|\\.)*)"\))re"),
      std::regex(R"re(std::string_view\s+[A-Z][A-Z0-9_]*\s*=\s*"((?:[^"\\]|\\.)*)")re"),
      std::regex(R"re(return\s+"((?:[^"\\]|\\.)+)";)re"),
  };
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / "src")) {
    const auto extension = entry.path().extension();
    if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Found> found;
  for (const auto& file : files) {
    // The banner is spliced together with the version the build defines;
    // read it as the one literal it compiles to.
    const std::string source =
        std::regex_replace(read_file(file), std::regex(R"re("\s*TRAWL_VERSION\s*")re"), TRAWL_VERSION_TEXT);
    for (const auto& pattern : patterns) {
      for (auto it = std::sregex_iterator(source.begin(), source.end(), pattern); it != std::sregex_iterator();
           ++it) {
        const std::string bytes = unescape_literal((*it)[1].str());
        std::string text = collapse_blanks(bytes);
        if (!text.empty()) found.push_back({text, bytes.ends_with('\n'), fs::relative(file, SOURCE_DIR).string()});
      }
    }
  }
  return found;
}

// Appends `words` as they print: escapes turned into the characters they
// stand for, font changes dropped. Only the escapes the page uses need to be
// known.
void append_rendered(std::string_view words, std::string& text) {
  static const std::map<std::string, std::string, std::less<>> named = {
      {"aq", "'"}, {"lq", "\""}, {"rq", "\""}, {"dq", "\""}, {"ha", "^"}, {"ti", "~"}, {"rs", "\\"}};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != '\\' || i + 1 == words.size()) {
      text.push_back(words[i]);
      continue;
    }
    const char c = words[++i];
    if (c == 'f') {  // a font change: \fB, \f(CW or \f[name]
      if (i + 1 < words.size() && words[i + 1] == '(') {
        i += 3;
      } else if (i + 1 < words.size() && words[i + 1] == '[') {
        i = words.find(']', i);
      } else {
        ++i;
      }
    } else if (c == '(') {
      const auto it = named.find(words.substr(i + 1, 2));
      text += it != named.end() ? it->second : "?";
      i += 2;
    } else if (c == '-' || c == '.') {
      text.push_back(c);
    } else if (c == 'e' || c == '\\') {
      text.push_back('\\');
    } else if (c == ' ' || c == '~') {
      text.push_back(' ');
    } else if (c != '&' && c != '|' && c != '^') {
      text.push_back(c);
    }
  }
}

// The words of a man page source as they read when rendered: macro names,
// quotes and comments gone, escapes turned into the characters they print,
// blanks collapsed. Only the escapes the page uses need to be known.
std::string man_plain_text(const std::string& source) {
  static const std::set<std::string> alternating = {"BR", "RB", "BI", "IB", "IR", "RI"};
  std::string text;
  for (const std::string& line : split_lines(source)) {
    if (line.starts_with(".\\\"")) continue;
    std::string words = line;
    if (line.starts_with('.')) {
      const auto name_end = line.find(' ');
      const std::string macro = line.substr(1, name_end == std::string::npos ? std::string::npos : name_end - 1);
      std::vector<std::string> args;
      if (name_end != std::string::npos) {
        const std::string rest = line.substr(name_end + 1);
        for (std::size_t i = 0; i < rest.size();) {
          if (rest[i] == ' ') {
            ++i;
          } else if (rest[i] == '"') {
            std::string arg;
            for (++i; i < rest.size(); ++i) {
              if (rest[i] == '"' && i + 1 < rest.size() && rest[i + 1] == '"') {
                arg.push_back('"');
                ++i;
              } else if (rest[i] == '"') {
                ++i;
                break;
              } else {
                arg.push_back(rest[i]);
              }
            }
            args.push_back(arg);
          } else {
            const auto end = rest.find(' ', i);
            args.push_back(rest.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? rest.size() : end;
          }
        }
      }
      const std::string glue = alternating.contains(macro) ? "" : " ";
      words.clear();
      for (const auto& arg : args) words += (words.empty() ? "" : glue) + arg;
    }
    append_rendered(words, text);
    text.push_back('\n');
  }
  return collapse_blanks(text);
}

std::vector<std::string> man_section(const std::string& source, std::string_view name) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : split_lines(source)) {
    if (line.starts_with(".SH ")) {
      std::string title = line.substr(4);
      std::erase(title, '"');
      inside = title == name;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Runs `shell_command` under sh, giving its standard output and exit status;
// its standard error is the test's own.
trawl::testing::Finished run_shell(const std::string& shell_command) {
  trawl::testing::Command command{.argv = {"/bin/sh", "-c", shell_command}};
  command.out = trawl::testing::StreamTo::pipe();
  command.err = trawl::testing::StreamTo::fd(STDERR_FILENO);
  trawl::testing::Finished finished = trawl::testing::run(command);
  EXPECT_EQ(finished.trouble, "") << shell_command;
  EXPECT_FALSE(finished.hung) << "killed, as hung: " << shell_command;
  return finished;
}

bool on_path(const std::string& tool) { return run_shell("command -v " + tool + " >/dev/null 2>&1").status == 0; }

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(ManPageTest, HasTheConventionalSectionsInOrder) {
  std::vector<std::string> sections;
  for (const std::string& line : split_lines(read_file(MAN_PAGE))) {
    if (!line.starts_with(".SH ")) continue;
    std::string title = line.substr(4);
    std::erase(title, '"');
    sections.push_back(title);
  }
  const std::vector<std::string> expected = {"NAME",        "SYNOPSIS",    "DESCRIPTION", "OPTIONS",
                                             "EXPRESSIONS", "OUTPUT",      "EXIT STATUS", "ENVIRONMENT", "DIAGNOSTICS",
                                             "EXAMPLES",    "LIMITS",      "SEE ALSO"};
  EXPECT_EQ(sections, expected);
}

// The letters parse_options accepts are the letters of the usage line, and
// each has its own entry under OPTIONS.
TEST(ManPageTest, DescribesEveryOptionLetter) {
  const std::string options_source = read_file(SOURCE_DIR / "src" / "front" / "options.cpp");
  std::string accepted;
  static const std::regex letter_case(R"(case '([A-Z])':)");
  for (auto it = std::sregex_iterator(options_source.begin(), options_source.end(), letter_case);
       it != std::sregex_iterator(); ++it) {
    accepted.push_back(static_cast<char>((*it)[1].str()[0] - 'A' + 'a'));
  }
  std::sort(accepted.begin(), accepted.end());
  ASSERT_FALSE(accepted.empty()) << "no option letter found in src/front/options.cpp";

  const std::string messages_source = read_file(SOURCE_DIR / "src" / "front" / "messages.cpp");
  std::smatch usage;
  static const std::regex usage_letters(R"(usage: trawl \[-([a-z]+)\])");
  ASSERT_TRUE(std::regex_search(messages_source, usage, usage_letters)) << "no usage line in messages.cpp";
  EXPECT_EQ(accepted, usage[1].str()) << "the option letters accepted differ from the usage line's";

  const auto options = man_section(read_file(MAN_PAGE), "OPTIONS");
  for (const char letter : accepted) {
    const std::string entry = std::string(".B \\-") + letter;
    EXPECT_NE(std::find(options.begin(), options.end(), entry), options.end())
        << "OPTIONS has no entry \"" << entry << "\"";
  }
}

TEST(ManPageTest, QuotesEveryTextTheProgramWrites) {
  const auto texts = scan_program_texts();
  ASSERT_FALSE(texts.empty()) << "the scan of src/ found nothing: has the way output is written changed?";
  const std::string page = man_plain_text(read_file(MAN_PAGE));
  // A quote that starts a word starts one in the page too, and a whole
  // message ends a word: "Not enough memory for pat" is not quoted by
  // "Not enough memory for pattern template".
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const auto quoted_at = [&](const Found& found, std::size_t at) {
    const std::size_t end = at + found.text.size();
    if (word_char(found.text.front()) && at > 0 && word_char(page[at - 1])) return false;
    return !(found.whole_line && word_char(found.text.back()) && end < page.size() && word_char(page[end]));
  };
  for (const auto& found : texts) {
    bool quoted = false;
    for (auto at = page.find(found.text); !quoted && at != std::string::npos; at = page.find(found.text, at + 1)) {
      quoted = quoted_at(found, at);
    }
    EXPECT_TRUE(quoted) << "the manual page does not quote \"" << found.text << "\" (" << found.where << ")";
  }
}

TEST(ManPageTest, LintsClean) {
#if defined(_WIN32)
  GTEST_SKIP() << "no sh on Windows to run groff, mandoc or man";
#endif
  const std::string page = quoted(MAN_PAGE.string());
  bool linted = false;
  if (on_path("groff")) {
    linted = true;
    const auto groff = run_shell("groff -man -ww -z " + page + " 2>&1");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.out, "");
  }
  if (on_path("mandoc")) {
    linted = true;
    const auto mandoc = run_shell("mandoc -Tlint " + page + " 2>&1");
    EXPECT_EQ(mandoc.status, 0);
    EXPECT_EQ(mandoc.out, "");
  }
  if (on_path("man")) {
    linted = true;
    const auto man = run_shell("MANWIDTH=80 man --warnings -l " + page + " 2>&1 >/dev/null");
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.out, "");
  }
  if (!linted) GTEST_SKIP() << "neither groff, mandoc nor man is installed: the manual page was not linted";
}

struct Example {
  int line;  // of the command in README.md
  std::string command;
  std::string output;
};

// The ```console blocks of the README; a block must begin with a command.
std::vector<Example> readme_examples() {
  const auto lines = split_lines(read_file(SOURCE_DIR / "README.md"));
  std::vector<Example> examples;
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int number = static_cast<int>(i + 1);
    if (!in_block) {
      if (line == "```console") {
        in_block = true;
        if (i + 1 == lines.size() || !lines[i + 1].starts_with("$ ")) {
          ADD_FAILURE() << "README.md:" << number << ": a console block that does not begin with a command";
        }
      }
    } else if (line.starts_with("```")) {
      in_block = false;
    } else if (line.starts_with("$ ")) {
      examples.push_back({number, line.substr(2), ""});
    } else if (!examples.empty()) {
      examples.back().output += line + "\n";
    }
  }
  EXPECT_FALSE(in_block) << "README.md ends inside a console block";
  return examples;
}

// The examples of the manual page: the no-fill blocks of EXAMPLES, rendered
// line by line (".sp" is an empty line). A block must begin with a command,
// and a command must not stand outside a block, where it would go unrun.
std::vector<Example> man_examples() {
  const auto lines = split_lines(read_file(MAN_PAGE));
  std::vector<Example> examples;
  bool in_examples = false;
  bool in_block = false;
  bool block_start = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = "docs/trawl.1:" + std::to_string(i + 1);
    if (line.starts_with(".SH ")) {
      EXPECT_FALSE(in_block) << where << ": a section begins inside an example";
      in_examples = line == ".SH EXAMPLES";
      continue;
    }
    if (!in_examples) continue;
    if (!in_block) {
      if (line == ".nf") {
        in_block = true;
        block_start = true;
      } else {
        // A command set as such: in bold, or after a prompt.
        std::string rendered;
        append_rendered(line, rendered);
        const bool command = line.starts_with(".B trawl ") || line.starts_with(".B \"trawl ") ||
                             line.starts_with("\\fBtrawl ") || rendered.find("$ ") != std::string::npos;
        EXPECT_FALSE(command) << where << ": a command outside a no-fill block, which the tests can't run: " << line;
      }
      continue;
    }
    if (line == ".fi") {
      in_block = false;
      continue;
    }
    std::string rendered;
    if (line != ".sp") {
      EXPECT_FALSE(line.starts_with('.') || line.starts_with('\'')) << where << ": a request inside an example";
      append_rendered(line, rendered);
    }
    if (rendered.starts_with("$ ")) {
      examples.push_back({static_cast<int>(i + 1), rendered.substr(2), ""});
    } else if (block_start) {
      ADD_FAILURE() << where << ": an example that does not begin with a command";
    } else {
      examples.back().output += rendered + "\n";
    }
    block_start = false;
  }
  EXPECT_FALSE(in_block) << "docs/trawl.1 ends inside an example";
  return examples;
}

#if defined(_WIN32)
// The words of `command` where it needs no shell: blanks cut it, quotes
// ('...' or "...") hold blanks; none when it holds anything a shell would
// act on (a pipe, a redirection, a variable, a pattern of names).
std::optional<std::vector<std::string>> plain_words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : command) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (std::string_view("|&;<>()$`\\*?[]{}~#").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return std::nullopt;
  if (in_word) words.push_back(word);
  return words;
}
#endif

// A directory of the test's own, taken away however the test ends, so that
// runs leave nothing in the temporary directory. One per document and
// process: ctest runs the documents' tests side by side.
struct WorkDir {
  explicit WorkDir(const std::string& name)
      : path(fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  fs::path path;
};

// The directory to put first on PATH so that sh finds the built trawl: its
// own, or for a program of another machine, which sh can't run itself, one
// in `work` whose trawl runs the built one under the emulator.
std::string program_dir(const fs::path& work) {
  if (!trawl::testing::runs_under_emulator()) return fs::path(TRAWL_BINARY).parent_path().string();
  const fs::path dir = work / "bin";
  fs::create_directories(dir);
  std::string words;
  for (const std::string& word : trawl::testing::emulator_words()) words += quoted(word) + " ";
  std::ofstream(dir / "trawl") << "#!/bin/sh\nexec " << words << quoted(TRAWL_BINARY) << " \"$@\"\n";
  fs::permissions(dir / "trawl", fs::perms::owner_all);
  return dir.string();
}

// Runs every example in docs/examples and compares its standard output.
void expect_examples_write_what_they_show(const std::vector<Example>& examples, const std::string& document) {
  std::string tag = document;
  for (char& c : tag) {
    if (c == '/' || c == '.') c = '-';
  }
  const WorkDir dir("trawl-doc-examples-" + tag);
  const fs::path& work = dir.path;
  const fs::path script = work / "example.sh";
  const fs::path errors = work / "stderr";
  const std::string bin_dir = program_dir(work);
  for (const auto& example : examples) {
    SCOPED_TRACE(document + ":" + std::to_string(example.line) + ": $ " + example.command);
#if defined(_WIN32)
    // No sh here: a command of plain words is run as they say, with the
    // built program for "trawl"; one that needs a shell is passed over.
    const auto words = plain_words(example.command);
    if (!words || words->empty() || words->front() != "trawl") {
      std::printf("passed over, as it needs sh: %s\n", example.command.c_str());
      continue;
    }
    trawl::testing::Command command{.argv = *words, .dir = (SOURCE_DIR / "docs" / "examples").string()};
    command.argv.front() = TRAWL_BINARY;
    command.in = trawl::testing::StdinFrom::closed();
    const trawl::testing::Finished finished = trawl::testing::run(command);
    ASSERT_EQ(finished.trouble, "");
    const auto out = trawl::testing::as_meant(finished.out);
    const auto err = trawl::testing::as_meant(finished.err);
    ASSERT_TRUE(out && err) << "a line feed went out bare, not as the platform's line end";
    EXPECT_EQ(*out, example.output);
    for (const std::string& line : split_lines(*err)) {
      EXPECT_TRUE(line.starts_with(BANNER_START)) << "standard error the example does not show: " << line;
    }
    (void)script;
    (void)errors;
    continue;
#endif
    std::ofstream(script) << example.command << "\n";
    const auto run = run_shell("cd " + quoted((SOURCE_DIR / "docs" / "examples").string()) +
                               " && PATH=" + quoted(bin_dir) + ":\"$PATH\" LC_ALL=C sh " + quoted(script.string()) +
                               " </dev/null 2>" + quoted(errors.string()));
    EXPECT_EQ(run.out, example.output);
    for (const std::string& line : split_lines(read_file(errors))) {
      EXPECT_TRUE(line.starts_with(BANNER_START)) << "standard error the example does not show: " << line;
    }
  }
}

// `man -l docs/trawl.1.in` shows the page before the build fills it in, so
// the README says where a build leaves it. Every `man -l` path it names is
// the page's place in a tree that one of its commands builds (`-B dir`, or a
// preset's build/NAME), and it names one for the plain build and one for
// the release preset.
TEST(ReadmeTest, NamesWhereEachBuildLeavesTheManualPage) {
  const std::string readme = read_file(SOURCE_DIR / "README.md");
  const std::string in_tree = fs::relative(MAN_PAGE, BINARY_DIR).generic_string();
  ASSERT_FALSE(in_tree.starts_with("..")) << MAN_PAGE << " is outside the build tree " << BINARY_DIR;

  static const std::regex preset_tree(R"re("binaryDir":\s*"\$\{sourceDir\}/(\w+)/\$\{presetName\}")re");
  std::smatch presets_root;
  const std::string presets = read_file(SOURCE_DIR / "CMakePresets.json");
  ASSERT_TRUE(std::regex_search(presets, presets_root, preset_tree)) << "no binaryDir of the form build/${presetName}";

  std::set<std::string> plain_trees;
  std::set<std::string> trees;
  static const std::regex plain_configure(R"(cmake -S \. -B ([^ `)]+))");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), plain_configure); it != std::sregex_iterator(); ++it) {
    plain_trees.insert((*it)[1].str());
    trees.insert((*it)[1].str());
  }
  static const std::regex preset(R"(--preset ([a-z]+))");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), preset); it != std::sregex_iterator(); ++it) {
    trees.insert(presets_root[1].str() + "/" + (*it)[1].str());
  }
  ASSERT_FALSE(plain_trees.empty()) << "README.md shows no plain configure (cmake -S . -B dir)";

  std::set<std::string> named;
  static const std::regex man_local(R"(man -l ([^ `)]+))");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), man_local); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1].str();
    if (path == "docs/trawl.1.in") continue;  // the source, named as what not to read
    named.insert(path);
    const bool in_a_tree = std::any_of(trees.begin(), trees.end(),
                                       [&](const std::string& tree) { return path == tree + "/" + in_tree; });
    EXPECT_TRUE(in_a_tree) << "README.md: man -l " << path << " is not " << in_tree
                           << " in a tree its commands build";
  }
  EXPECT_TRUE(named.contains(presets_root[1].str() + "/release/" + in_tree))
      << "README.md does not say where the release preset leaves the manual page";
  EXPECT_TRUE(std::any_of(plain_trees.begin(), plain_trees.end(),
                          [&](const std::string& tree) { return named.contains(tree + "/" + in_tree); }))
      << "README.md does not say where the plain build leaves the manual page";
}

TEST(ReadmeTest, EveryExampleWritesWhatItShows) {
  const auto examples = readme_examples();
  ASSERT_FALSE(examples.empty()) << "README.md has no ```console example";
  expect_examples_write_what_they_show(examples, "README.md");
}

// The README's recipes of shards (GNU parallel's --pipepart, xargs -P) are
// each followed by the one run on the whole input that they stand for; on
// more data than the examples hold, cut into many shards, each writes what
// its whole run writes, and something.
#if defined(_WIN32)
TEST(ReadmeTest, ShardRecipesWriteWhatTheWholeRunWrites) {
  GTEST_SKIP() << "the recipes need sh and GNU parallel";
}
#else
TEST(ReadmeTest, ShardRecipesWriteWhatTheWholeRunWrites) {
  if (!on_path("parallel")) GTEST_SKIP() << "GNU parallel is not installed (sh tools/deps.sh test)";
  const auto examples = readme_examples();
  const WorkDir dir("trawl-doc-shards");
  const fs::path& work = dir.path;
  // An app.log of some 4,000 lines of every length (one past a record's
  // 127 characters now and then), and many small logs beside it.
  std::string log;
  const char* const levels[] = {"INFO ", "WARN ", "ERROR", "debug"};
  for (int i = 0; i < 4000; ++i) {
    log += "09:";
    log += std::to_string(10 + i % 50);
    log += ' ';
    log += levels[(i * 7) % 4];
    log += " event ";
    log += std::to_string(i);
    log += ' ';
    log.append(static_cast<std::size_t>((i * 37) % 150), "abcINFOERRORxyz"[i % 15]);
    log += '\n';
  }
  std::ofstream(work / "app.log") << log;
  for (int f = 0; f < 30; ++f) {
    std::string name = "s";
    name += std::to_string(f);
    name += ".log";
    std::ofstream(work / name) << (f % 3 == 0 ? "an ERROR here\n" : "quiet\n");
  }
  const std::string bin_dir = program_dir(work);
  std::size_t recipes = 0;
  for (std::size_t i = 0; i + 1 < examples.size(); ++i) {
    const std::string& shown = examples[i].command;
    const auto holds = [&](const char* words) { return shown.find(words) != std::string::npos; };
    if (!holds("parallel --pipepart") && !holds("xargs -0 -P")) continue;
    ++recipes;
    // Blocks of some 16 KiB: a score of shards, not thousands of runs.
    const std::string recipe = std::regex_replace(shown, std::regex("--block [0-9]+"), "--block 16k");
    const std::string& whole = examples[i + 1].command;
    SCOPED_TRACE("README.md:" + std::to_string(examples[i].line) + ": $ " + recipe + "\nagainst $ " + whole);
    const auto run = [&](const std::string& command) {
      const fs::path script = work / "recipe.sh";
      std::ofstream(script) << command << "\n";
      return run_shell("cd " + quoted(work.string()) + " && PATH=" + quoted(bin_dir) + ":\"$PATH\" LC_ALL=C sh " +
                       quoted(script.string()) + " </dev/null 2>/dev/null");
    };
    const auto wanted = run(whole);
    const auto got = run(recipe);
    EXPECT_FALSE(wanted.out.empty());
    EXPECT_EQ(got.out, wanted.out);
  }
  EXPECT_GE(recipes, 3u) << "the README shows fewer recipes of shards than the lines, the count and the names";
}
#endif

TEST(ManPageTest, EveryExampleWritesWhatItShows) {
  const auto examples = man_examples();
  ASSERT_FALSE(examples.empty()) << "docs/trawl.1 has no example under EXAMPLES";
  expect_examples_write_what_they_show(examples, "docs/trawl.1");
}

}  // namespace
