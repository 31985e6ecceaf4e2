#include "front/search_loop.h"

#include <cstring>
#include <memory>
#include <vector>

#include "front/printer.h"
#include "match/block_search.h"
#include "match/matcher.h"
#include "pattern/text.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

// A template is one bit of what a block engine says may match in a line.
static_assert(TEMPLATE_ROOM <= 64);

// How much input the block search goes over before it is judged by how much
// of it the engine named.
constexpr std::uint64_t DENSITY_JUDGED_AFTER = 1 << 20;

class Search {
 public:
  Search(const TemplateList& templates, const Options& options, std::size_t file_count, Output& out,
         Output& err, const SearchTuning& tuning)
      : options_(options), tuning_(tuning), printer_(options, file_count, out), out_(out), err_(err) {
    // The scratch is sized once, for every engine, so that matching
    // allocates nothing.
    matchers_.reserve(templates.count);
    for (std::size_t i = 0; i < templates.count; ++i) {
      matchers_.emplace_back(templates.slots[i]);
      matchers_.back().prepare(scratch_);
    }
    // Under invert every record that fails is written, so the block search
    // only helps where nothing but matches counts (a count).
    if (!tuning.records_only && (!options.invert || options.count_only)) {
      engine_ = make_block_engine(std::span<const Token* const>(templates.slots, templates.count),
                                  options.fold_case, tuning.engine);
    }
  }

  // One input, to its end or its first hit under names_only. `shown` is the
  // name in messages, where standard input's empty name would say nothing.
  void search_input(InputStream& input, std::string_view name, std::string_view shown) {
    RecordReader reader(input, tuning_.read_block);
    File file{name};
    if (engine_ != nullptr) {
      search_blocks(reader, file);
    } else {
      while (const auto record = reader.next()) {
        if (!step(*record, file)) break;
      }
    }
    if (out_.failed()) return;
    if (reader.failed()) {
      err_.write("Can't read ");
      err_.write(shown);
      err_.put('\n');
      outcome.trouble = true;
    }
    printer_.print_count(name, file.count);
  }

  void cannot_open(std::string_view name) {
    err_.write("Can't open ");
    err_.write(name);
    err_.put('\n');
    outcome.trouble = true;
  }

  [[nodiscard]] bool output_failed() const { return out_.failed(); }

  SearchOutcome outcome;

 private:
  struct File {
    std::string_view name;
    std::int64_t count = 0;
    std::int64_t line_number = 1;
  };

  // The per-record step, the definition of what is written: fold the
  // record, try every template from the last loaded to the first, write it
  // once for each that selects it. False when this input is done with.
  // `may_match` has bit i clear for a template that the block engine knows
  // to match nothing in this record's line.
  bool step(std::span<char> record, File& file, std::uint64_t may_match = ~std::uint64_t{0}) {
    if (options_.fold_case) upcase_text(record);
    const std::string_view text(record.data(), record.size());
    for (std::size_t i = matchers_.size(); i-- > 0;) {
      const bool matched = ((may_match >> i) & 1) != 0 && matchers_[i].match(text, scratch_);
      for (std::uint64_t n = scratch_.take_impossible(); n > 0; --n) out_.write("omatch: can't happen\n");
      if (matched) ++file.count;
      if (matched != options_.invert) {
        outcome.selected = true;
        printer_.print_line(file.line_number, text, file.name);
      }
    }
    ++file.line_number;
    if (options_.names_only && file.count != 0) return false;
    return !out_.failed();
  }

  // The same records as step() by step() alone, but the engine passes over
  // the lines where no template can match: they would write nothing (no
  // invert here, or only a count) and only move the line number on.
  void search_blocks(RecordReader& reader, File& file) {
    // PERF: where the engine names most of the input, it only adds its
    // scan to the per-record step, which then takes the rest of the input.
    std::uint64_t named = 0;   // bytes of the lines the engine named
    std::uint64_t passed = 0;  // bytes it passed over
    for (;;) {
      // Several templates: the engine says which may match in a line it
      // names, which is worth its scan however many lines it names.
      if (matchers_.size() == 1 && named + passed >= DENSITY_JUDGED_AFTER && named > passed) {
        while (const auto record = reader.next()) {
          if (!step(*record, file)) return;
        }
        return;
      }
      const std::span<const char> lines = reader.lines();
      if (lines.empty()) {
        // Inside a line longer than the buffer, or the last line without a
        // line feed: a record at a time.
        const auto record = reader.next();
        if (!record || !step(*record, file)) return;
        continue;
      }
      const char* const data = lines.data();
      const std::size_t size = lines.size();
      std::size_t from = 0;
      while (from < size) {
        const std::size_t hit = engine_->find(data, size, from);
        if (hit >= size) {
          pass(reader, size - from, file);
          passed += size - from;
          break;
        }
        const void* before = hit > from ? memrchr(data + from, '\n', hit - from) : nullptr;
        const std::size_t line =
            before == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1;
        pass(reader, line - from, file);
        const auto* lf = static_cast<const char*>(std::memchr(data + hit, '\n', size - hit));
        const std::size_t line_end = static_cast<std::size_t>(lf - data) + 1;
        passed += line - from;
        named += line_end - line;
        const std::uint64_t may_match = engine_->templates_named();
        while (reader.offset_in_lines() < line_end) {
          const auto record = reader.next();
          if (!record || !step(*record, file, may_match)) return;
        }
        from = line_end;
      }
    }
  }

  // Passes over `bytes` of whole lines that no template matches.
  void pass(RecordReader& reader, std::size_t bytes, File& file) {
    if (bytes == 0) return;
    file.line_number += static_cast<std::int64_t>(reader.pass(bytes, options_.number_lines));
    // Each of those records fails every template: under invert (a count
    // here) that selects it.
    if (options_.invert) outcome.selected = true;
  }

  const Options& options_;
  const SearchTuning& tuning_;
  Printer printer_;
  Output& out_;
  Output& err_;
  std::vector<LineMatcher> matchers_;  // in the order of the templates
  MatchScratch scratch_;
  std::unique_ptr<BlockEngine> engine_;  // none: the per-record loop alone
};

}  // namespace

SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                     InputStream& standard_input, const Options& options, Output& out, Output& err,
                     const SearchTuning& tuning) {
  Search search(templates, options, files.size(), out, err, tuning);
  if (files.empty()) {
    search.search_input(standard_input, "", "standard input");
  } else {
    for (const std::string& name : files) {
      if (search.output_failed()) break;
      const auto input = open_input_file(name);
      if (input == nullptr) {
        search.cannot_open(name);
        continue;
      }
      search.search_input(*input, name, name);
    }
  }
  return search.outcome;
}

}  // namespace trawl
