#include "front/search_loop.h"

#include <algorithm>
#include <vector>

#include "front/printer.h"
#include "match/matcher.h"
#include "pattern/text.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

// PERF: a pass that passes over nothing (a common needle, or lines too long
// to end before one) costs a scan of the buffer; the next pass then waits
// for this many records, twice as many each time, up to the most.
constexpr std::int64_t SKIP_BACKOFF_FIRST = 32;
constexpr std::int64_t SKIP_BACKOFF_MOST = 64 * 1024;

class Search {
 public:
  Search(const TemplateList& templates, const Options& options, std::size_t file_count, Output& out,
         Output& err)
      : options_(options), printer_(options, file_count, out), out_(out), err_(err) {
    // The backtracker's scratch is sized for the longest template that
    // takes it; a template on a fast path needs none.
    std::size_t longest = 0;
    matchers_.reserve(templates.count);
    for (std::size_t i = 0; i < templates.count; ++i) {
      matchers_.emplace_back(templates.slots[i]);
      if (!matchers_.back().fast()) longest = std::max(longest, template_length(templates.slots[i]));
    }
    scratch_.reserve(longest);
    // Records that hold no byte every match needs can be passed over whole,
    // when only matches are written (under invert every failure is).
    // Folding changes a..z, so a folded letter would be missed in the raw text.
    skip_ = !options.invert;
    for (const LineMatcher& matcher : matchers_) {
      const auto needle = matcher.required_byte();
      if (!needle || (options.fold_case && *needle >= 'A' && *needle <= 'Z')) {
        skip_ = false;
        break;
      }
      if (std::find(needles_.begin(), needles_.end(), *needle) == needles_.end()) needles_.push_back(*needle);
    }
  }

  // One input, to its end or its first hit under names_only. `shown` is the
  // name in messages, where standard input's empty name would say nothing.
  void search_input(InputStream& input, std::string_view name, std::string_view shown) {
    RecordReader reader(input);
    std::int64_t count = 0;
    std::int64_t line_number = 1;
    std::int64_t skip_wait = 0;
    std::int64_t skip_backoff = SKIP_BACKOFF_FIRST;
    for (;;) {
      if (skip_ && --skip_wait <= 0) {
        const std::uint64_t passed = reader.skip_before(needles_);
        line_number += static_cast<std::int64_t>(passed);
        if (passed != 0) {
          skip_backoff = SKIP_BACKOFF_FIRST;
        } else {
          skip_wait = skip_backoff;
          if (skip_backoff < SKIP_BACKOFF_MOST) skip_backoff *= 2;
        }
      }
      const auto record = reader.next();
      if (!record) break;
      if (options_.fold_case) upcase_text(*record);
      const std::string_view text(record->data(), record->size());
      for (std::size_t i = matchers_.size(); i-- > 0;) {
        const bool matched = matchers_[i].match(text, scratch_);
        for (std::uint64_t n = scratch_.take_impossible(); n > 0; --n) out_.write("omatch: can't happen\n");
        if (matched) ++count;
        if (matched != options_.invert) {
          outcome.selected = true;
          printer_.print_line(line_number, text, name);
        }
      }
      ++line_number;
      if (options_.names_only && count != 0) break;
      if (out_.failed()) return;
    }
    if (reader.failed()) {
      err_.write("Can't read ");
      err_.write(shown);
      err_.put('\n');
      outcome.trouble = true;
    }
    printer_.print_count(name, count);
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
  const Options& options_;
  Printer printer_;
  Output& out_;
  Output& err_;
  std::vector<LineMatcher> matchers_;  // in the order of the templates
  bool skip_ = false;                  // records without a needle may be passed over
  std::vector<char> needles_;          // one byte of each template that every match holds
  MatchScratch scratch_;
};

}  // namespace

SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                     InputStream& standard_input, const Options& options, Output& out, Output& err,
                     const SearchTuning& tuning) {
  (void)tuning;
  Search search(templates, options, files.size(), out, err);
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
