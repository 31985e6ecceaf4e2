#include "front/searcher.h"

#include <cstring>

#include "front/messages.h"
#include "front/printer.h"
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

// How many records the per-record loop reads between two looks at whether
// its search was given up on.
constexpr unsigned CANCEL_EVERY = 4096;

}  // namespace

struct Searcher::File {
  std::string_view name;
  Printer printer;
  Output& out;
  const Cancel* cancel;
  InputResult result;
  std::int64_t line_number;
  [[nodiscard]] bool cancelled() {
    if (cancel == nullptr || !cancel->cancelled()) return false;
    result.cancelled = true;
    return true;
  }
};

std::unique_ptr<const BlockEngine> block_engine_for(const TemplateList& templates, const Options& options,
                                                    const SearchTuning& tuning) {
  // Under invert every record that fails is written, so the block search
  // only helps where nothing but matches counts (a count).
  if (tuning.records_only || (options.invert && !options.count_only)) return nullptr;
  return make_block_engine(std::span<const Token* const>(templates.slots, templates.count), options.fold_case,
                           tuning.engine);
}

Searcher::Searcher(const TemplateList& templates, const Options& options, std::size_t file_count,
                   const SearchTuning& tuning)
    : Searcher(templates, options, file_count, tuning, block_engine_for(templates, options, tuning), nullptr) {}

Searcher::Searcher(const TemplateList& templates, const Options& options, std::size_t file_count,
                   const SearchTuning& tuning, const BlockEngine* engine)
    : Searcher(templates, options, file_count, tuning, nullptr, engine) {}

Searcher::Searcher(const TemplateList& templates, const Options& options, std::size_t file_count,
                   const SearchTuning& tuning, std::unique_ptr<const BlockEngine> own_engine,
                   const BlockEngine* shared_engine)
    : options_(options),
      tuning_(tuning),
      file_count_(file_count),
      own_engine_(std::move(own_engine)),
      engine_(own_engine_ != nullptr ? own_engine_.get() : shared_engine) {
  // The scratch is sized once, for every engine, so that matching
  // allocates nothing.
  matchers_.reserve(templates.count);
  for (std::size_t i = 0; i < templates.count; ++i) {
    matchers_.emplace_back(templates.slots[i]);
    matchers_.back().prepare(scratch_);
  }
  // No memory for the engine's scratch: this searcher stays on the
  // per-record loop, which writes the same.
  if (engine_ != nullptr) engine_scratch_ = engine_->make_scratch();
  if (engine_scratch_ == nullptr) engine_ = nullptr;
}

Searcher::~Searcher() = default;

RecordReader& Searcher::reader_for(InputStream& input) {
  if (reader_ == nullptr) {
    reader_ = std::make_unique<RecordReader>(input, tuning_.read_block);
  } else {
    reader_->restart(input);
  }
  return *reader_;
}

InputResult Searcher::search(InputStream& input, std::string_view name, std::int64_t first_line, Output& out,
                             const Cancel* cancel, ReadWait* wait) {
  RecordReader& reader = reader_for(input);
  // A selected line is sent before the input is waited for, so that a
  // search of a live pipe answers each line as it comes.
  FlushBeforeWait flush_out(out);
  reader.set_wait(wait != nullptr ? wait : &flush_out);
  File file{name, Printer(options_, file_count_, out), out, cancel, {}, first_line};
  if (engine_ != nullptr) {
    search_blocks(reader, file);
  } else {
    search_records(reader, file);
  }
  reader.set_wait(nullptr);
  file.result.text_ended = reader.text_ended();
  file.result.read_error = reader.error();
  return file.result;
}

RecordCount Searcher::count_records(InputStream& input, const Cancel* cancel) {
  RecordReader& reader = reader_for(input);
  RecordCount count;
  for (;;) {
    if (cancel != nullptr && cancel->cancelled()) break;
    const std::span<const char> lines = reader.lines();
    if (!lines.empty()) {
      count.records += reader.pass(lines.size(), true);
    } else if (const std::uint64_t pieces = reader.pass_inside_line(); pieces != 0) {
      count.records += pieces;
    } else if (reader.next()) {
      ++count.records;
    } else {
      break;
    }
  }
  count.ends_file = reader.text_ended() || reader.failed();
  return count;
}

// The per-record step, the definition of what is written: fold the
// record, try every template from the last loaded to the first, write it
// once for each that selects it. False when this input is done with.
// `may_match` has bit i clear for a template that the block engine knows
// to match nothing in this record's line.
bool Searcher::step(std::span<char> record, File& file, std::uint64_t may_match) {
  if (options_.fold_case) upcase_text(record);
  const std::string_view text(record.data(), record.size());
  for (std::size_t i = matchers_.size(); i-- > 0;) {
    const bool matched = ((may_match >> i) & 1) != 0 && matchers_[i].match(text, scratch_);
    for (std::uint64_t n = scratch_.take_impossible(); n > 0; --n) report_impossible_token(file.out);
    if (matched) ++file.result.count;
    if (matched != options_.invert) {
      file.result.selected = true;
      file.printer.print_line(file.line_number, text, file.name);
    }
  }
  ++file.line_number;
  if (options_.names_only && file.result.count != 0) {
    file.result.stopped = true;
    return false;
  }
  return !file.out.failed();
}

void Searcher::search_records(RecordReader& reader, File& file) {
  for (unsigned n = 1;; ++n) {
    if (n % CANCEL_EVERY == 0 && file.cancelled()) return;
    const auto record = reader.next();
    if (!record || !step(*record, file)) return;
  }
}

// The same records as step() by step() alone, but the engine passes over
// the lines where no template can match: they would write nothing (no
// invert here, or only a count) and only move the line number on.
void Searcher::search_blocks(RecordReader& reader, File& file) {
  // PERF: where the engine names most of the input, it only adds its
  // scan to the per-record step, which then takes the rest of the input.
  std::uint64_t named = 0;   // bytes of the lines the engine named
  std::uint64_t passed = 0;  // bytes it passed over
  for (;;) {
    if (file.cancelled()) return;
    // Several templates: the engine says which may match in a line it
    // names, which is worth its scan however many lines it names.
    if ((matchers_.size() == 1 && named + passed >= DENSITY_JUDGED_AFTER && named > passed) ||
        engine_->given_up(*engine_scratch_)) {
      search_records(reader, file);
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
      const std::size_t hit = engine_->find(data, size, from, *engine_scratch_);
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
      const std::uint64_t may_match = engine_->templates_named(*engine_scratch_);
      while (reader.offset_in_lines() < line_end) {
        const auto record = reader.next();
        if (!record || !step(*record, file, may_match)) return;
      }
      from = line_end;
    }
  }
}

// Passes over `bytes` of whole lines that no template matches.
void Searcher::pass(RecordReader& reader, std::size_t bytes, File& file) {
  if (bytes == 0) return;
  file.line_number += static_cast<std::int64_t>(reader.pass(bytes, options_.number_lines));
  // Each of those records fails every template: under invert (a count
  // here) that selects it.
  if (options_.invert) file.result.selected = true;
}

}  // namespace trawl
