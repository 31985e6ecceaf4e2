// One input searched record by record, the definition of what is written,
// with the faster block search that writes the same bytes. A searcher is
// made once per run (or once per thread) and searches input after input;
// what comes after an input (its read message, its count) is the caller's,
// since an input may be one range of a file searched in several.
// An engine that gave up on one input is asked again on the next.
// Tested by the end-to-end cases, tests/unit/run_test.cpp, the differential
// tests, which hold every faster path to the per-record loop, and
// tests/unit/searcher_test.cpp (which path searches each input).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "front/engine_density.h"
#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_tuning.h"
#include "match/block/block_engine.h"
#include "match/record/matcher.h"
#include "match/record/match_scratch.h"

namespace trawl {

class InputStream;
class Output;
class ReadWait;
class RecordReader;
class Printer;

// How an input's search ended, and what it found.
struct InputResult {
  std::int64_t count = 0;   // templates matched, summed over the records
  bool selected = false;    // some record was selected, whatever got written
  bool stopped = false;     // names_only: a hit ended the input
  bool text_ended = false;  // a 0x1A byte ended the input
  int read_error = 0;       // a read failed (its errno value) and ended the input there
  bool ended_short = false; // a range of a file: the file ended before the range did
  bool cancelled = false;   // given up on: nobody will read what it wrote
  // A signal asked the run to stop (platform/signals.h): the search ended
  // after a whole record, and what it wrote is whole lines; nothing follows
  // it, not even its count.
  bool interrupted = false;
  // Nothing after this input's end is read, whatever follows it in the file.
  [[nodiscard]] bool ends_file() const {
    return stopped || text_ended || read_error != 0 || ended_short || interrupted;
  }
};

// Asked now and then by a search that may be given up on.
class Cancel {
 public:
  [[nodiscard]] virtual bool cancelled() const = 0;

 protected:
  ~Cancel() = default;
};

struct RecordCount {
  std::uint64_t records = 0;
  bool ends_file = false;  // a 0x1A byte or a read error ended the input
};

// The block engine for a search of `templates` under `options`, built once
// and shared by every searcher of the run; none when the per-record loop
// serves alone.
[[nodiscard]] std::unique_ptr<const BlockEngine> block_engine_for(const TemplateList& templates,
                                                                  const Options& options,
                                                                  const SearchTuning& tuning);

class Searcher {
 public:
  // Searches with `engine` (none: the per-record loop alone), which outlives
  // the searcher and may be shared with other threads' searchers, each with
  // a scratch of its own.
  Searcher(const TemplateList& templates, const Options& options, std::size_t file_count,
           const SearchTuning& tuning, const BlockEngine* engine);
  // Searches with an engine of its own, from block_engine_for().
  Searcher(const TemplateList& templates, const Options& options, std::size_t file_count,
           const SearchTuning& tuning);
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Searches `input` to its end (or its first hit under names_only), its
  // first record numbered `first_line`, writing to `out`. Before a read of
  // `input` would wait, `wait` is told; none: `out` is flushed.
  InputResult search(InputStream& input, std::string_view name, std::int64_t first_line, Output& out,
                     const Cancel* cancel = nullptr, ReadWait* wait = nullptr);

  // The records `input` holds, by the record rules, read to its end.
  RecordCount count_records(InputStream& input, const Cancel* cancel = nullptr);

 private:
  Searcher(const TemplateList& templates, const Options& options, std::size_t file_count, const SearchTuning& tuning,
           std::unique_ptr<const BlockEngine> own_engine, const BlockEngine* shared_engine);
  struct File;
  RecordReader& reader_for(InputStream& input);
  template <bool ANSWERED>
  bool step_as(std::span<char> record, File& file, TemplateBits may_match);
  bool step(std::span<char> record, File& file, TemplateBits may_match = ALL_TEMPLATES) {
    return step_as<false>(record, file, may_match);
  }
  bool step_counted(File& file, TemplateBits matched);
  void search_blocks(RecordReader& reader, File& file);
  // How the engine's search of a stretch ended.
  enum class Stretch { SEARCHED, DONE, GAVE_UP };
  Stretch search_lines(RecordReader& reader, std::span<const char> lines, File& file);
  void search_records(RecordReader& reader, File& file);
  void pass(RecordReader& reader, std::size_t bytes, File& file);
  void count_by_lengths(RecordReader& reader, File& file);

  const Options& options_;
  const SearchTuning& tuning_;
  std::size_t file_count_;
  std::vector<LineMatcher> matchers_;  // in the order of the templates
  MatchScratch scratch_;
  std::unique_ptr<const BlockEngine> own_engine_;  // when it is not shared
  const BlockEngine* engine_;                      // none: the per-record loop alone
  std::unique_ptr<BlockScratch> engine_scratch_;
  TemplateBits templates_ = 0;  // a bit for each template
  // The templates whose factor decides a line of one record
  // (factor_decides), where the engine names lines exactly.
  TemplateBits decided_ = 0;
  // A count of one template that any character but a line feed matches:
  // the records are counted by their line feeds (count_by_lengths).
  bool counted_by_lengths_ = false;
  EngineDensity density_;  // judged over every input this searcher searches
  std::unique_ptr<RecordReader> reader_;  // its buffer kept from input to input
};

}  // namespace trawl
