// Every format of the search output: selected records with their name and
// number prefixes, name lines, and per-file counts. The search loop only
// reports what happened; what to write for it is decided here, once.
// Tested by tests/unit/printer_test.cpp (the numbers against printf) and
// the end-to-end cases.
#pragma once

#include <cstdint>
#include <string_view>

#include "front/options.h"

namespace trawl {

class Output;

class Printer {
 public:
  Printer(const Options& options, std::size_t file_count, Output& out);

  // A record was selected (matched, or failed under invert).
  void print_line(std::int64_t line_number, std::string_view record, std::string_view name) {
    // PERF: under count_only this is every selected record's one call.
    if (write_lines_) write_line(line_number, record, name);
  }
  // Whether a selected record is written as it stands, and nothing else
  // with it: then a run of them is written as one (print_run).
  [[nodiscard]] bool bare() const { return write_lines_ && !write_name_ && !write_number_ && write_record_; }
  // Selected records, bare(), that follow one another in `records`.
  void print_run(std::string_view records);
  // The count of one input, written under count_only.
  void print_count(std::string_view name, std::int64_t count);

 private:
  void write_line(std::int64_t line_number, std::string_view record, std::string_view name);
  // Writes "%03d:" for the line number.
  void put_line_number(std::int64_t line_number);

  Output& out_;
  bool write_lines_;   // not count_only
  bool write_name_;    // a name prefix or name line
  char name_end_;      // "\n" after a name line, ":" before a record
  bool write_number_;
  bool write_record_;
  bool write_count_;
  bool count_name_;
  // The last line number written, in decimal and ':' at the end of the
  // text, zeros before its digits: PERF: the next is most often one more,
  // a carry away rather than a division a digit.
  static constexpr std::size_t NUMBER_ROOM = 24;
  std::int64_t number_ = -1;     // none yet
  std::size_t number_digits_ = 0;
  char number_text_[NUMBER_ROOM + 1];
};

}  // namespace trawl
