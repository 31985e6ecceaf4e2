#include "front/searcher.h"

#include <algorithm>
#include <bit>

#include "front/messages.h"
#include "front/printer.h"
#include "match/shape.h"
#include "pattern/text.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/record_reader.h"
#include "platform/signals.h"
#include "platform/trace.h"

namespace trawl {
namespace {

// A template is one bit of what a block engine says may match in a line.
static_assert(TEMPLATE_ROOM <= 64);

// How far past a named line the search looks for zero bytes at once, where
// named lines are no further apart than NAMED_LINES_CLOSE bytes.
constexpr std::size_t STOPS_LOOKED_AHEAD = 4096;
constexpr std::size_t NAMED_LINES_CLOSE = 256;

// How many records the per-record loop reads between two looks at whether
// its search was given up on, and between two looks at whether a signal
// asked the run to stop: soon enough that little is written after one, to
// an output that may be slow, however many records are selected.
constexpr unsigned CANCEL_EVERY = 4096;
constexpr unsigned STOP_EVERY = 64;
static_assert(CANCEL_EVERY % STOP_EVERY == 0);

// The bits set in `bits`. PERF: most lines name one template or none, and
// without a popcount instruction std::popcount is a call.
[[nodiscard]] int bits_in(TemplateBits bits) {
  return (bits & (bits - 1)) == 0 ? static_cast<int>(bits != 0) : std::popcount(bits);
}

}  // namespace

struct Searcher::File {
  std::string_view name;
  Printer printer;
  Output& out;
  const Cancel* cancel;
  InputResult result;
  std::int64_t line_number;
  // The reader of an input taken from a mapping of the file, which may
  // lose bytes under the search (RecordReader::holds); none when read.
  const RecordReader* mapped = nullptr;
  // What was written and counted, to go back to where it turns out to
  // have come from bytes the file no longer held.
  struct Mark {
    std::uint64_t out;
    std::int64_t line_number;
    std::int64_t count;
    bool selected;
  };
  [[nodiscard]] Mark mark() const { return {out.taken(), line_number, result.count, result.selected}; }
  // Whether the output since `at`, made of bytes up to `end`, came from the
  // file's bytes; if not, it is taken back.
  [[nodiscard]] bool held(const char* end, const Mark& at) {
    if (mapped == nullptr || mapped->holds(end)) [[likely]] return true;
    // Where a write of it filled the buffer, and the file was cut while the
    // buffer went out, the part that went out stays: the start of a line,
    // as a read cut short leaves a last line without its line feed.
    (void)out.take_back(at.out);
    line_number = at.line_number;
    result.count = at.count;
    result.selected = at.selected;
    return false;
  }
  // A signal asked the run to stop: the input ends at the record reached.
  [[nodiscard]] bool interrupted() {
    if (stop_requested() == 0) return false;
    result.interrupted = true;
    return true;
  }
  [[nodiscard]] bool cancelled() {
    if (interrupted()) return true;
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
                           tuning.engine, tuning.vector_level.value_or(best_vector_level()));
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
      engine_(own_engine_ != nullptr ? own_engine_.get() : shared_engine),
      density_(tuning.density_span, templates.count) {
  // The scratch is sized once, for every engine, so that matching
  // allocates nothing.
  matchers_.reserve(templates.count);
  for (std::size_t i = 0; i < templates.count; ++i) {
    matchers_.emplace_back(templates.slots[i]);
    matchers_.back().prepare(scratch_);
  }
  counted_by_lengths_ = options.count_only && !options.names_only && !tuning.records_only &&
                        templates.count == 1 && matches_any_character(analyse_template(templates.slots[0]));
  // No memory for the engine's scratch: this searcher stays on the
  // per-record loop, which writes the same.
  if (engine_ != nullptr) engine_scratch_ = engine_->make_scratch();
  if (engine_scratch_ == nullptr) engine_ = nullptr;
  if (engine_ == nullptr) return;
  templates_ = templates.count >= TEMPLATE_ROOM ? ALL_TEMPLATES : (TemplateBits{1} << templates.count) - 1;
  for (std::size_t i = 0; i < templates.count; ++i) {
    if (factor_decides(analyse_template(templates.slots[i]), options.fold_case)) decided_ |= TemplateBits{1} << i;
  }
}

Searcher::~Searcher() = default;

RecordReader& Searcher::reader_for(InputStream& input) {
  if (reader_ == nullptr) {
    reader_ = std::make_unique<RecordReader>(input, tuning_.read_block,
                                             tuning_.vector_level.value_or(best_vector_level()),
                                             tuning_.read_mode.value_or(ReadMode::AUTO));
  } else {
    reader_->restart(input);
  }
  return *reader_;
}

InputResult Searcher::search(InputStream& input, std::string_view name, std::int64_t first_line, Output& out,
                             const Cancel* cancel, ReadWait* wait) {
  RecordReader& reader = reader_for(input);
  const TraceInput traced(name.empty() ? STANDARD_INPUT_NAME : name);
  // A selected line is sent before the input is waited for, so that a
  // search of a live pipe answers each line as it comes.
  FlushBeforeWait flush_out(out);
  reader.set_wait(wait != nullptr ? wait : &flush_out);
  File file{name, Printer(options_, file_count_, out), out, cancel, {}, first_line};
  if (reader.mapped()) file.mapped = &reader;
  if (counted_by_lengths_) {
    count_by_lengths(reader, file);
  } else if (engine_ != nullptr) {
    engine_->start_input(*engine_scratch_);
    search_blocks(reader, file);
  } else {
    search_records(reader, file);
  }
  reader.set_wait(nullptr);
  file.result.text_ended = reader.text_ended();
  file.result.read_error = reader.error();
  file.result.interrupted = file.result.interrupted || reader.stopped();
  return file.result;
}

RecordCount Searcher::count_records(InputStream& input, const Cancel* cancel) {
  RecordReader& reader = reader_for(input);
  RecordCount count;
  for (;;) {
    if (stop_requested() != 0 || (cancel != nullptr && cancel->cancelled())) break;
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
// to match nothing in this record's line; ANSWERED, that each bit is the
// answer, so that no template is tried again. PERF: one body, made twice,
// keeps the per-record loop's own free of that test.
template <bool ANSWERED>
bool Searcher::step_as(std::span<char> record, File& file, TemplateBits may_match) {
  const File::Mark before = file.mapped != nullptr ? file.mark() : File::Mark{};
  if (options_.fold_case) upcase_text(record);
  const std::string_view text(record.data(), record.size());
  for (std::size_t i = matchers_.size(); i-- > 0;) {
    const bool matched = ((may_match >> i) & 1) != 0 && (ANSWERED || matchers_[i].match(text, scratch_));
    for (std::uint64_t n = scratch_.take_impossible(); n > 0; --n) report_impossible_token(file.out);
    if (matched) ++file.result.count;
    if (matched != options_.invert) {
      file.result.selected = true;
      file.printer.print_line(file.line_number, text, file.name);
    }
  }
  ++file.line_number;
  // A record of bytes the file lost under its mapping ends the input.
  if (file.mapped != nullptr && !file.held(record.data() + record.size(), before)) [[unlikely]] return false;
  if (options_.names_only && file.result.count != 0) {
    file.result.stopped = true;
    return false;
  }
  return !file.out.failed();
}

void Searcher::search_records(RecordReader& reader, File& file) {
  for (unsigned n = 1;; ++n) {
    if (n % STOP_EVERY == 0 && (n % CANCEL_EVERY == 0 ? file.cancelled() : file.interrupted())) return;
    const auto record = reader.next();
    if (!record || !step(*record, file)) return;
  }
}

// step() for a record whose every template's answer is known, `matched`,
// and of which nothing is written: under a count alone print_line writes
// nothing, so the record itself is not needed.
bool Searcher::step_counted(File& file, TemplateBits matched) {
  const auto hits = static_cast<std::size_t>(bits_in(matched));
  file.result.count += static_cast<std::int64_t>(hits);
  if (options_.invert ? hits < matchers_.size() : hits != 0) file.result.selected = true;
  ++file.line_number;
  if (options_.names_only && file.result.count != 0) {
    file.result.stopped = true;
    return false;
  }
  return !file.out.failed();
}

// The same records as step() by step() alone, but the engine passes over
// the lines where no template can match: they would write nothing (no
// invert here, or only a count) and only move the line number on. Where the
// input is dense, the per-record loop takes stretches (EngineDensity).
void Searcher::search_blocks(RecordReader& reader, File& file) {
  // An engine that stops at 0x1A takes the stretch before the reader has
  // looked at it for one, and the bytes are gone over once.
  const TextEnd text_end = engine_->stops_at_text_end() ? TextEnd::UNSEEN : TextEnd::SEEN;
  // Records taken one at a time since the last look at cancel: inside a
  // long line each goes round this loop, and a look costs more than it.
  unsigned one_at_a_time = 0;
  for (;;) {
    if (one_at_a_time % CANCEL_EVERY == 0 && file.cancelled()) return;
    const std::span<const char> lines = reader.lines(text_end);
    if (lines.empty()) {
      // Inside a line longer than the buffer, or the last line without a
      // line feed: a record at a time.
      const auto record = reader.next();
      if (!record || !step(*record, file)) return;
      ++one_at_a_time;
      continue;
    }
    one_at_a_time = 0;
    if (density_.records_turn()) {
      while (reader.offset_in_lines() < lines.size()) {
        const auto record = reader.next();
        if (!record || !step(*record, file)) return;
      }
      density_.took_records(lines.size());
      continue;
    }
    const Stretch end = search_lines(reader, lines, file);
    density_.met(engine_->take_matches(*engine_scratch_));
    if (end == Stretch::DONE) return;
    if (end == Stretch::GAVE_UP) {
      // An engine that stopped being worth its scan would name every line:
      // the rest of the input is the per-record loop's.
      while (reader.offset_in_lines() < lines.size()) {
        const auto record = reader.next();
        if (!record || !step(*record, file)) return;
      }
      search_records(reader, file);
      return;
    }
    density_.judge();
  }
}

// The engine over one stretch of whole lines, until the input is done with
// or the engine gives up. A line the engine names exactly, that is one record with no zero
// byte and whose named templates are all decided by their factors, or that
// the engine answered and is one such record, has its answer already: it is not matched again, nor cut into its record; under a
// count it is only counted, and elsewhere, unless case folding changes it or
// a carriage return is dropped from its end, its bytes are the record
// written. The reader's position stays behind over such lines, and moves on
// only where a record is taken from it and at the end.
Searcher::Stretch Searcher::search_lines(RecordReader& reader, std::span<const char> lines, File& file) {
  const char* const data = lines.data();
  const std::size_t size = lines.size();
  std::size_t from = 0;
  // Whether a named line holds no zero byte, nor 0x1A in a stretch the
  // reader did not look at for one (the engine stops there). PERF: where
  // named lines come close together the bytes are looked at some way ahead,
  // so that a dense stretch is looked at about once; elsewhere each line
  // alone, so that a sparse one is not looked at whole.
  const bool text_end_unseen = engine_->stops_at_text_end();
  const VectorLevel level = tuning_.vector_level.value_or(best_vector_level());
  std::size_t looked_from = 0;
  std::size_t looked_to = 0;
  std::size_t stop = 0;  // the first stop byte at or after looked_from; looked_to when none
  const auto no_stop = [&](std::size_t line, std::size_t line_end) {
    if (line < looked_from || line_end > looked_to || stop < line) {
      const bool close = line - looked_to < NAMED_LINES_CLOSE;
      looked_from = line;
      looked_to = close ? std::min(size, std::max(line_end, line + STOPS_LOOKED_AHEAD)) : line_end;
      stop = line + first_stop(data + line, looked_to - line, text_end_unseen, level);
    }
    return stop >= line_end;
  };
  std::size_t reader_at = 0;  // the reader's position, from the stretch's start
  const auto catch_up = [&](std::size_t to) {
    reader.pass(to - reader_at, false);
    reader_at = to;
  };
  // Selected lines that follow one another, written as one when the next
  // selected line does not follow them or the stretch ends. PERF: where most
  // lines are selected, one copy for a run of them rather than one a line.
  const bool bare = file.printer.bare();
  std::size_t run_from = 0;
  std::size_t run_to = 0;
  File::Mark run_mark{};  // before the run's first line
  // False where the run turned out to be of bytes the file lost (a mapped
  // input cut short under it): it is taken back, and the per-record loop
  // takes the lines from its start that the file still holds.
  const auto write_run = [&] {
    if (run_to == run_from) return true;
    file.printer.print_run(std::string_view(data + run_from, run_to - run_from));
    if (!file.held(data + run_to, run_mark)) [[unlikely]] return false;
    run_from = run_to;
    return true;
  };
  const auto lost_from = [&](std::size_t at) {
    catch_up(at);
    return Stretch::GAVE_UP;
  };
  const bool as_they_stand = !options_.fold_case && !options_.names_only;
  NamedLines named(data, size, level);
  while (from < size) {
    const Candidate candidate = engine_->find(data, size, from, *engine_scratch_);
    if (reader.bytes_lost()) [[unlikely]] break;
    if (candidate.start >= size) break;
    const std::size_t line = candidate.start;
    const std::size_t line_end = candidate.end;
    // The records passed over, for their line numbers alone.
    if (options_.number_lines && line != from) {
      file.line_number += static_cast<std::int64_t>(named.line_of(from, line, true).passed);
    }
    // Each of the records passed over fails every template: under invert
    // (a count here) that selects it.
    if (options_.invert && line != from) file.result.selected = true;
    density_.passed(line - from);
    if (candidate.gave_up) {
      trace({"the engine gave up: the per-record loop takes the rest of the input"});
      if (!write_run()) return lost_from(run_from);
      catch_up(line);
      return Stretch::GAVE_UP;
    }
    const TemplateBits may_match = candidate.templates & templates_;
    const bool exact = (((may_match & ~decided_) == 0 && candidate.exact) || candidate.answered) &&
                       line_is_one_record(data + line, line_end - line) &&
                       no_stop(line, line_end);
    density_.named(line_end - line, exact ? 0 : bits_in(may_match));
    if (exact && options_.count_only) {
      if (!step_counted(file, may_match)) {
        catch_up(line_end);
        return Stretch::DONE;
      }
    } else if (exact && as_they_stand && (line_end - line < 2 || data[line_end - 2] != '\r')) {
      // step_as<true> on the record the reader would cut, which is these bytes.
      const int hits = bits_in(may_match);
      const std::string_view text(data + line, line_end - line);
      const File::Mark before = file.mark();
      if (hits == 1 && bare) {
        // A mapped input's run goes out in pieces the output's buffer
        // holds, so that none is sent straight from the mapping, where a
        // page the file lost would fail the write.
        if (line != run_to || (file.mapped != nullptr && line_end - run_from > OUTPUT_BUFFER_SIZE / 2)) {
          if (!write_run()) return lost_from(run_from);
          run_from = line;
          run_mark = before;
        }
        run_to = line_end;
      } else {
        if (!write_run()) return lost_from(run_from);
        for (int k = 0; k < hits; ++k) file.printer.print_line(file.line_number, text, file.name);
        if (!file.held(data + line_end, before)) [[unlikely]] return lost_from(line);
      }
      file.result.count += hits;
      if (hits != 0) file.result.selected = true;
      ++file.line_number;
      if (file.out.failed()) {
        catch_up(line_end);
        return Stretch::DONE;
      }
    } else {
      if (!write_run()) return lost_from(run_from);
      catch_up(line);
      while (reader.offset_in_lines() < line_end) {
        const auto record = reader.next();
        if (!record) return Stretch::DONE;
        if (!(exact ? step_as<true>(*record, file, may_match) : step(*record, file, may_match))) {
          return Stretch::DONE;
        }
      }
      reader_at = line_end;
    }
    from = line_end;
  }
  if (!write_run()) return lost_from(run_from);
  catch_up(from);
  // The file was cut short under the scan: the lines from here on may be
  // lost bytes, and the per-record loop takes those the file still holds.
  if (reader.bytes_lost()) [[unlikely]] return Stretch::GAVE_UP;
  pass(reader, size - from, file);
  density_.passed(size - from);
  return Stretch::SEARCHED;
}

// The count of one template that matches every record holding a character
// but its line feed: each stretch's records, but those that are a line feed
// alone, from the line feeds alone. A stretch that holds a zero byte (which
// ends a record's text where it stands) goes record by record, as do the
// records of a line longer than the buffer and of a last line without a
// line feed.
void Searcher::count_by_lengths(RecordReader& reader, File& file) {
  const VectorLevel level = tuning_.vector_level.value_or(best_vector_level());
  for (unsigned one_at_a_time = 0;;) {
    if (one_at_a_time % CANCEL_EVERY == 0 && file.cancelled()) return;
    const std::span<const char> lines = reader.lines();
    if (lines.empty()) {
      const auto record = reader.next();
      if (!record || !step(*record, file)) return;
      ++one_at_a_time;
      continue;
    }
    one_at_a_time = 0;
    if (first_stop(lines.data(), lines.size(), false, level) < lines.size()) {
      while (reader.offset_in_lines() < lines.size()) {
        const auto record = reader.next();
        if (!record || !step(*record, file)) return;
      }
      continue;
    }
    const RecordTally tally = tally_records(lines.data(), lines.data() + lines.size(), level);
    // Cut short under the count: the next stretch is what the file still holds.
    if (reader.bytes_lost()) [[unlikely]] continue;
    const std::uint64_t hits = tally.records - tally.bare;
    file.result.count += static_cast<std::int64_t>(hits);
    if (options_.invert ? tally.bare != 0 : hits != 0) file.result.selected = true;
    file.line_number += static_cast<std::int64_t>(tally.records);
    reader.pass(lines.size(), false);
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
