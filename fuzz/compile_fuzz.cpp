// Compiling any expression bytes, as the expression argument or as the records
// of a pattern file, under any option flags and any room in the template list,
// with allocations failing from any point on; then the listing of what was
// stored. The fuzzer looks for memory errors, leaks and undefined behaviour;
// on top of that every run must keep these, or it traps:
//   - every stored template keeps the invariants of pattern/template.h;
//   - a load that fails wrote "Illegal expression: " and no listing; one that
//     succeeds wrote one listing per template, each ending in the dash line;
//   - only failing allocations write to standard error;
//   - compiling the same bytes again gives the same listing, byte for byte;
//   - on a record (the bytes after the expression's terminating zero, cut as
//     the reader cuts them), every stored template gives the backtracker's
//     answer through every matcher that takes it (the one the search would
//     choose among them), on a scratch sized in advance (for every template,
//     or by the matcher) or on one that grows on demand; a byte the chosen
//     matcher says every match holds is in every record it matches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "front/load_patterns.h"
#include "front/options.h"
#include "input_bytes.h"
#include "match/record/matcher.h"
#include "memory_file.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "platform/record_reader.h"
#include "testing/streams.h"
#include "testing/templates.h"

namespace {

// A record holds at most RECORD_CHARS characters and an argument has no size
// bound of its own, but past a few KiB an expression only repeats structure
// the fuzzer has already seen, and each execution gets slower (the matcher
// runs every template over a record).
constexpr std::size_t INPUT_LIMIT = 4 * 1024;
constexpr std::string_view ILLEGAL = "Illegal expression: ";

// The scratch a matcher matches on: sized for every template, prepared by
// the matcher, or empty (the matcher grows it).
enum class ScratchKind { SIZED, PREPARED, GROWING };

struct NamedMatcher {
  trawl::MatcherKind kind;
  const char* name;
};
constexpr NamedMatcher MATCHERS[] = {
    {trawl::MatcherKind::LITERAL, "the literal matcher"},
    {trawl::MatcherKind::BIT_PARALLEL, "the bit-parallel matcher"},
    {trawl::MatcherKind::BACKTRACK, "the backtracker"},
};

bool is_operand(trawl::TokenType type) {
  using trawl::TokenType;
  return type == TokenType::LITCHAR || type == TokenType::ANY || type == TokenType::CCL ||
         type == TokenType::NCCL;
}

bool well_formed(const trawl::Token* first) {
  using trawl::TokenType;
  std::uint32_t ordinal = 0;
  for (const trawl::Token* token = first; token != nullptr; token = token->next, ++ordinal) {
    if (token->ordinal != ordinal) return false;
    switch (token->type) {
      case TokenType::BOL:
        if (token != first) return false;
        break;
      case TokenType::EOL:
        if (token->next != nullptr) return false;
        break;
      case TokenType::CLOSURE:
        if (token->next == nullptr || !is_operand(token->next->type)) return false;
        break;
      case TokenType::CCL:
      case TokenType::NCCL:
        if (token->string == nullptr) return false;
        break;
      case TokenType::LITCHAR:
      case TokenType::ANY:
        break;
      default:
        return false;
    }
  }
  return ordinal != 0;
}

std::size_t count_lines(std::string_view text, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string_view::npos; at += line.size()) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

struct Settings {
  trawl::Options options;
  std::size_t room;
  std::uint64_t fail_first;  // 0: no allocation fails
  std::uint64_t fail_count;
};

struct Loaded {
  std::string out;
  std::string err;
  std::optional<std::size_t> count;
};

// Loads the expression (or the pattern file holding it) and checks what was
// stored; `record` is matched against every template.
Loaded load(const Settings& settings, std::string argument, std::string_view record) {
  trawl::StringOutput out_text;
  trawl::StringOutput err_text;
  Loaded loaded;
  {
    trawl::Output out(out_text);
    trawl::Output err(err_text, 0);
    trawl::Heap heap;
    if (settings.fail_first != 0) heap.fail_allocations(settings.fail_first, settings.fail_count);
    trawl::TemplateList list(heap);
    trawl::LoadContext context{settings.options, heap, out, err};
    loaded.count = trawl::load_expressions(list, settings.room, argument, context);
    if (!out.flush()) __builtin_trap();

    if (list.count > settings.room || list.count > trawl::TEMPLATE_ROOM) __builtin_trap();
    if (loaded.count && *loaded.count != list.count) __builtin_trap();
    trawl::MatchScratch sized;
    for (std::size_t i = 0; i < list.count; ++i) {
      if (!well_formed(list.slots[i])) __builtin_trap();
      sized.reserve(trawl::template_length(list.slots[i]));
    }
    for (std::size_t i = 0; i < list.count; ++i) {
      trawl::MatchScratch growing;
      const bool reference = trawl::match_line(record, list.slots[i], growing);
      if (trawl::match_line(record, list.slots[i], sized) != reference) __builtin_trap();
      const trawl::LineMatcher chosen(list.slots[i]);
      const auto kind = static_cast<ScratchKind>((i + record.size()) % 3);
      for (const auto& [matcher_kind, name] : MATCHERS) {
        // The chosen matcher is one of these; it need not be built twice.
        const auto matcher =
            matcher_kind == chosen.kind() ? chosen : trawl::LineMatcher::build(list.slots[i], matcher_kind);
        if (!matcher) continue;
        // One scratch per matcher and input, so that each matcher costs one
        // run; the inputs between them try every kind.
        trawl::MatchScratch own;
        if (kind == ScratchKind::PREPARED) matcher->prepare(own);
        trawl::MatchScratch& scratch = kind == ScratchKind::SIZED ? sized : own;
        if (matcher->match(record, scratch) != reference) {
          std::fprintf(stderr, "%s differs from the backtracker\n", name);
          __builtin_trap();
        }
      }
      if (const auto needle = chosen.required_byte(); needle && reference &&
          record.find(*needle) == std::string_view::npos) {
        std::fprintf(stderr, "a match without the required byte %02X\n", static_cast<unsigned char>(*needle));
        __builtin_trap();
      }
    }
  }
  loaded.out = std::move(out_text.text);
  loaded.err = std::move(err_text.text);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INPUT_LIMIT) return -1;
  static trawl::fuzzing::MemoryFile pattern_file;

  // A byte of flags (the seven option flags, then whether limits follow),
  // the limits when they do, then the expression.
  trawl::fuzzing::InputBytes input(data, size);
  Settings settings{};
  const std::uint8_t flags = input.byte();
  settings.options.invert = (flags & 0x01) != 0;
  settings.options.fold_case = (flags & 0x02) != 0;
  settings.options.count_only = (flags & 0x04) != 0;
  settings.options.names_only = (flags & 0x08) != 0;
  settings.options.number_lines = (flags & 0x10) != 0;
  settings.options.no_names = (flags & 0x20) != 0;
  settings.options.from_file = (flags & 0x40) != 0;
  settings.room = trawl::TEMPLATE_ROOM;
  if ((flags & 0x80) != 0) {
    // A list with less room, and allocations that fail from some point on
    // (for a stretch, or for good), reach the paths no command line can.
    settings.room = input.byte() % (trawl::TEMPLATE_ROOM + 1);
    settings.fail_first = input.byte();
    const std::uint8_t stretch = input.byte();
    settings.fail_count = stretch == 0 ? UINT64_MAX : stretch;
  }
  const std::string expression(input.rest());
  // Records come from the reader: at most RECORD_CHARS characters, no zero
  // byte, a line feed only at the end.
  std::string_view record;
  if (const std::size_t zero = expression.find('\0'); zero != std::string::npos) {
    record = std::string_view(expression).substr(zero + 1);
    const std::size_t line_feed = record.find('\n');
    const std::size_t end = line_feed == std::string_view::npos ? line_feed : line_feed + 1;
    record = record.substr(0, std::min({record.find('\0'), end, trawl::RECORD_CHARS}));
  }

  std::string argument = expression;
  if (settings.options.from_file) {
    pattern_file.fill(expression);
    argument = pattern_file.path();
  }
  const Loaded first = load(settings, argument, record);
  if (first.count) {
    if (first.out.starts_with(ILLEGAL)) __builtin_trap();
    if (count_lines(first.out, trawl::testing::DASH_LINE) != *first.count) __builtin_trap();
  } else if (!first.out.starts_with(ILLEGAL) || !first.out.ends_with('\n')) {
    __builtin_trap();
  }
  if (settings.fail_first == 0 && !first.err.empty()) __builtin_trap();

  const Loaded again = load(settings, argument, record);
  if (again.out != first.out || again.err != first.err || again.count != first.count) __builtin_trap();
  return 0;
}
