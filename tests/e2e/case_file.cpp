// Reading case files into cases. The format is described in case_file.h.
#include "e2e/case_file.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace trawl::e2e {
namespace {

// One piece of a block: bytes, or a reference to a defined block.
struct Part {
  // Ready to use: a | line's line feed is already added and a quoted line's repeats are already
  // expanded.
  std::string bytes;
  std::string reference;  // empty for bytes
  // "FILE:LINE" of this block line, kept because references are looked up after reading, when the
  // parser's own position has moved on.
  std::string where;
};
using Block = std::vector<Part>;

// A case while sources are still being read. Its blocks stay as parts because an @NAME may be
// defined further down or in a later source.
struct PendingCase {
  Case result;
  std::string stem;
  Block in, out, err;
  std::vector<Block> entry_blocks;  // one per entry, directories' stay empty
  std::set<std::string> keys_seen;
};

// Where the lines of a block go.
enum class Target { NONE, STDIN, STDOUT, STDERR, ENTRY, DEFINE };

// Works whether char is signed or not: a byte from 0x80 up is either negative or above '~', and is
// refused both ways.
bool printable(char c) { return c >= ' ' && c <= '~'; }

// Blanks are enough to strip, since parse_line() refuses lines with tabs or carriage returns
// first. The result is a view into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the quoted string that starts at text[pos] (a '"') into `out`;
// pos ends past the closing quote. False with `error` set when it is bad.
bool decode_quoted(std::string_view text, std::size_t& pos, std::string& out, std::string& error) {
  // Decoded bytes are appended to `out`, which is not cleared, so callers pass in an empty string.
  ++pos;
  while (pos < text.size() && text[pos] != '"') {
    if (text[pos] != '\\') {
      out.push_back(text[pos++]);
      continue;
    }
    if (pos + 1 >= text.size()) break;
    const char code = text[pos + 1];
    pos += 2;
    switch (code) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      // Takes the one digit and no more: \01 is a zero byte followed by the character 1.
      case '0': out.push_back('\0'); break;
      case 'x': {
        // Each index is checked before it is read, so a digit past the end of the text counts as
        // missing. For \xe9 the digits are 14 and 9, which give 14 * 16 + 9 = 233.
        const int high = pos < text.size() ? hex_digit(text[pos]) : -1;
        const int low = pos + 1 < text.size() ? hex_digit(text[pos + 1]) : -1;
        if (high < 0 || low < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        pos += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + code;
        return false;
    }
  }
  if (pos >= text.size()) {
    error = "quoted string without its closing quote";
    return false;
  }
  ++pos;
  return true;
}

// Empty or blank text gives an empty list, not an error; on nullopt `error` says why.
std::optional<std::vector<std::string>> split_tokens(std::string_view text, std::string& error) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos == text.size()) return tokens;
    std::string token;
    if (text[pos] == '"') {
      if (!decode_quoted(text, pos, token, error)) return std::nullopt;
      // Without this check "a"b would pass as the two tokens a and b, with no blank between them.
      if (pos < text.size() && text[pos] != ' ') {
        error = "a quoted token must end at a blank";
        return std::nullopt;
      }
    } else {
      while (pos < text.size() && text[pos] != ' ') {
        if (text[pos] == '"') {
          error = "a quote inside a bare token; quote the whole token";
          return std::nullopt;
        }
        // A backslash is copied like any other byte, since escapes count only inside quotes.
        token.push_back(text[pos++]);
      }
    }
    tokens.push_back(std::move(token));
  }
}

// A test identifier: letters and digits, every other run of bytes one "_".
std::string identifier(std::string_view text) {
  // Runs at either end leave no "_": "First case, with words!" gives First_case_with_words.
  // Different texts can give one identifier, as "a b" and "a-b" both give a_b, so finish() looks
  // for clashes.
  std::string id;
  for (const char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      id.push_back(c);
    } else if (!id.empty() && id.back() != '_') {
      id.push_back('_');
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

// Cuts at the first dot after the last slash: dir/one.cases gives one, and a.b.cases gives a.
std::string file_stem(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  return std::string(file_name.substr(0, file_name.find('.')));
}

// Reads sources line by line into pending cases and shared defines, which finish() then joins.
// Call parse() for each source and finish() once after the last, because it moves the cases out. A
// mistake is recorded and reading goes on, so one run can report several.
class Parser {
 public:
  explicit Parser(ParsedCases& parsed) : parsed_(parsed) {}

  void parse(const CaseSource& source) {
    file_ = source.file_name;
    stem_ = identifier(file_stem(source.file_name));
    // Reset so that no block or case runs on from one source into the next; pending_ and defines_
    // are kept across sources.
    target_ = Target::NONE;
    in_case_ = false;
    std::string_view text = source.text;
    line_ = 0;
    while (!text.empty()) {
      ++line_;
      const auto end = text.find('\n');
      // With no line feed left, end is npos and substr() takes the rest, so an unfinished last
      // line is still parsed.
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      parse_line(line);
    }
    if (!source.text.empty() && source.text.back() != '\n') fail("the file does not end with a line feed");
    target_ = Target::NONE;
    in_case_ = false;
  }

  void finish() {
    std::set<std::string> test_names;
    for (PendingCase& pending : pending_) {
      Case& result = pending.result;
      where_ = result.where;
      result.test_name = pending.stem + "_" + identifier(result.name);
      if (!test_names.insert(result.test_name).second) error_at("two cases are named " + result.test_name);
      // The status starts at -1 and key_line() stores only 0 to 255, so a negative one means no
      // valid status line was read. The message names the "===" line.
      if (result.expected_status < 0) error_at("the case has no status");
      result.stdin_bytes = resolve(pending.in);
      result.expected_out = resolve(pending.out);
      result.expected_err = resolve(pending.err);
      for (std::size_t i = 0; i < result.entries.size(); ++i) {
        // key_line() adds to entries and entry_blocks together, so index i is the same entry in
        // both.
        result.entries[i].bytes = resolve(pending.entry_blocks[i]);
      }
      parsed_.cases.push_back(std::move(result));
    }
  }

 private:
  void fail(const std::string& what) {
    parsed_.errors.push_back(file_ + ":" + std::to_string(line_) + ": " + what);
  }
  void error_at(const std::string& what) { parsed_.errors.push_back(where_ + ": " + what); }

  void parse_line(std::string_view line) {
    // Comes before the comment test, so a tab inside a "#" line is an error too.
    for (const char c : line) {
      if (!printable(c)) {
        fail("a byte that is not printable ASCII; write it in a quoted line");
        return;
      }
    }
    if (line.empty() || line.front() == '#') return;
    // Blank lines and comments have returned by now without touching target_, so they may stand
    // inside a block without ending it.
    if (line.front() == '|' || line.front() == '"' || line.front() == '@') {
      block_line(line);
    } else if (line.starts_with("===")) {
      start_case(trim(line.substr(3)));
    } else {
      key_line(line);
    }
  }

  void start_case(std::string_view name) {
    target_ = Target::NONE;
    if (name.empty()) {
      fail("a case without a name");
      // With the case closed, keys under a nameless "===" are reported instead of landing in the
      // case before it.
      in_case_ = false;
      return;
    }
    PendingCase pending;
    pending.result.name = std::string(name);
    pending.result.where = file_ + ":" + std::to_string(line_);
    pending.stem = stem_;
    pending_.push_back(std::move(pending));
    in_case_ = true;
  }

  void block_line(std::string_view line) {
    if (target_ == Target::NONE) {
      fail("a block line with no key before it that takes a block");
      return;
    }
    Part part;
    part.where = file_ + ":" + std::to_string(line_);
    if (line.front() == '|') {
      if (line.back() == ' ') {
        fail("a blank at the end of a | line can't be seen; write the line quoted");
        return;
      }
      part.bytes = std::string(line.substr(1)) + "\n";
    } else if (line.front() == '@') {
      part.reference = std::string(trim(line.substr(1)));
      if (target_ == Target::DEFINE) {
        // Keeping references one level deep rules out cycles and lets resolve() take the bytes of
        // a define's parts directly.
        fail("a defined block can't refer to another");
        return;
      }
    } else {
      std::size_t pos = 0;
      std::string bytes;
      std::string error;
      if (!decode_quoted(line, pos, bytes, error)) {
        fail(error);
        return;
      }
      const std::string_view rest = trim(line.substr(pos));
      std::size_t times = 1;
      if (!rest.empty()) {
        // rest is not empty, so substr(1) is in range even before the "*" is checked. For "ab" *
        // 3, count is "3" and the part becomes ababab; a count of 0 adds no bytes.
        const std::string_view count = trim(rest.substr(1));
        const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), times);
        if (rest.front() != '*' || ec != std::errc() || end != count.data() + count.size()) {
          fail("after a quoted line only \"* COUNT\" may follow");
          return;
        }
      }
      for (std::size_t i = 0; i < times; ++i) part.bytes += bytes;
    }
    current_block().push_back(std::move(part));
  }

  // block_line() turns NONE away, so defines_ is reached only for DEFINE, whose entry key_line()
  // has already made.
  Block& current_block() {
    PendingCase& pending = pending_.back();
    switch (target_) {
      case Target::STDIN: return pending.in;
      case Target::STDOUT: return pending.out;
      case Target::STDERR: return pending.err;
      case Target::ENTRY: return pending.entry_blocks.back();
      case Target::DEFINE:
      case Target::NONE: break;
    }
    return defines_[define_name_];
  }

  void key_line(std::string_view line) {
    // Each key line ends the block before it, and only a key that takes a block sets a target
    // again. Block lines under a refused key are therefore reported as well.
    target_ = Target::NONE;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      fail("neither a key, a block line nor a comment");
      return;
    }
    const std::string key(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "define") {
      // A define also ends the case above it, so keys after its block need a new "===".
      in_case_ = false;
      define_name_ = std::string(value);
      if (define_name_.empty() || defines_.contains(define_name_)) {
        fail("a define needs a name of its own");
        return;
      }
      // Makes the entry even when no block follows: an empty define can then be referred to, and a
      // second define of the name is caught in this or a later source.
      defines_[define_name_];
      target_ = Target::DEFINE;
      return;
    }
    if (!in_case_) {
      fail("a key outside a case");
      return;
    }
    PendingCase& pending = pending_.back();
    Case& result = pending.result;
    // file and dir may repeat. Other keys are recorded before their values are checked, so a key
    // with a refused value still counts as seen.
    if (key != "file" && key != "dir" && !pending.keys_seen.insert(key).second) {
      fail("the key " + key + " twice in one case");
      return;
    }
    std::string error;
    if (key == "args") {
      auto tokens = split_tokens(value, error);
      if (!tokens) return fail(error);
      for (const std::string& token : *tokens) {
        // A program receives its arguments as zero-terminated strings, so a zero byte would cut
        // one short.
        if (token.find('\0') != std::string::npos) return fail("an argument can't hold a zero byte");
      }
      result.args = std::move(*tokens);
    } else if (key == "file" || key == "dir") {
      auto tokens = split_tokens(value, error);
      if (!tokens) return fail(error);
      if (tokens->size() != 1 || !usable_entry_name((*tokens)[0])) {
        return fail("one relative name, without \"..\" or a zero byte, please");
      }
      result.entries.push_back({(*tokens)[0], key == "dir", {}});
      pending.entry_blocks.emplace_back();
      // A dir gets an empty block to keep the indexes in step, but no target, so block lines under
      // it are errors.
      if (key == "file") target_ = Target::ENTRY;
    } else if (key == "stdin") {
      if (value == "closed") {
        result.stdin_mode = StdinMode::CLOSED;
      } else if (value.empty()) {
        target_ = Target::STDIN;
      } else {
        fail("stdin is \"closed\" or a block");
      }
    } else if (key == "stdout") {
      if (value == "full") {
        result.stdout_mode = StdoutMode::FULL;
      } else if (value == "close-after") {
        result.stdout_mode = StdoutMode::CLOSE_AFTER;
        target_ = Target::STDOUT;
      } else if (value.empty()) {
        target_ = Target::STDOUT;
      } else {
        fail("stdout is \"full\", \"close-after\" or a block");
      }
    } else if (key == "stderr") {
      if (!value.empty()) return fail("stderr takes a block");
      target_ = Target::STDERR;
    } else if (key == "status") {
      int status = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), status);
      // An empty value or trailing text fails on ec or end; the range test is for numbers that do
      // parse, such as -1 and 256.
      if (ec != std::errc() || end != value.data() + value.size() || status < 0 || status > 255) {
        return fail("status is a number from 0 to 255");
      }
      result.expected_status = status;
    } else {
      fail("unknown key " + key);
    }
  }

  // Refuses ".." anywhere in the name, so a..b is turned away along with ../up.
  static bool usable_entry_name(const std::string& name) {
    return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
  }

  // Needs the defines of all sources, so finish() is what calls it. An unknown name is reported
  // and adds nothing, while the rest of the block is still joined.
  std::string resolve(const Block& block) {
    std::string bytes;
    for (const Part& part : block) {
      if (part.reference.empty()) {
        bytes += part.bytes;
        continue;
      }
      const auto found = defines_.find(part.reference);
      if (found == defines_.end()) {
        parsed_.errors.push_back(part.where + ": nothing is defined as " + part.reference);
        continue;
      }
      for (const Part& inner : found->second) bytes += inner.bytes;
    }
    return bytes;
  }

  // Owned by the caller and written to throughout, so it must outlive the parser.
  ParsedCases& parsed_;
  std::vector<PendingCase> pending_;
  std::map<std::string, Block> defines_;
  std::string file_;
  std::string stem_;
  std::string where_;
  std::size_t line_ = 0;
  Target target_ = Target::NONE;
  bool in_case_ = false;
  std::string define_name_;
};

}  // namespace

// Mistakes found while reading come first in errors, then those finish() finds, so the list is not
// in line order overall. Cases are returned even when there are errors.
ParsedCases parse_cases(const std::vector<CaseSource>& sources) {
  ParsedCases parsed;
  Parser parser(parsed);
  for (const CaseSource& source : sources) parser.parse(source);
  parser.finish();
  return parsed;
}

}  // namespace trawl::e2e
