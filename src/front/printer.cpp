/*
 * Turns what the search reports into output bytes, in a format the constructor fixes from the
 * options and the file count. Records pass through unchanged, while line numbers are built in text
 * kept from one call to the next. A caller of print_run must have seen bare() hold, as no prefix
 * is added there.
 */
#include "front/printer.h"

#include <algorithm>

#include "platform/output.h"

namespace trawl {
namespace {

constexpr std::size_t LINE_NUMBER_WIDTH = 3;   // "%03d:"
constexpr std::size_t COUNT_NAME_WIDTH = 12;  // "%-12s: "

}  // namespace

Printer::Printer(const Options& options, std::size_t file_count, Output& out)
    : out_(out),
      write_lines_(!options.count_only),
      write_name_(!options.no_names && (file_count > 1 || options.names_only)),
      name_end_(options.names_only ? '\n' : ':'),
      write_number_(options.number_lines),
      write_record_(!options.names_only),
      write_count_(options.count_only),
      count_name_(file_count > 1) {}

void Printer::write_line(std::int64_t line_number, std::string_view record, std::string_view name) {
  if (write_name_) {
    out_.write(name);
    out_.put(name_end_);
  }
  if (write_number_) put_line_number(line_number);
  if (write_record_) out_.write(record);
  out_.end_line();
}

void Printer::put_line_number(std::int64_t line_number) {
  // Formatted apart, a negative number leaves the kept text and number_ untouched for the next
  // call.
  if (line_number < 0) {
    out_.put_number(line_number, static_cast<int>(LINE_NUMBER_WIDTH));
    out_.put(':');
    return;
  }
  char* const end = number_text_ + NUMBER_ROOM;  // the ':'
  // PERF: a few lines on from the last, the difference is added digit by
  // digit.
  constexpr std::int64_t ADDED_MOST = 1000;
  // number_ starts at -1, so the first number takes the full rebuild below, which lays down the
  // zeros and the ':' this addition relies on.
  if (number_ >= 0 && line_number > number_ && line_number - number_ < ADDED_MOST) {
    std::int64_t add = line_number - number_;
    std::size_t at = 0;
    for (int carry = 0; add != 0 || carry != 0; add /= 10) {
      // From 98 to 101: 8 + 3 leaves '1' and carries, 9 + 1 leaves '0' and carries, and the zero
      // before them becomes '1'.
      char& digit = end[-static_cast<std::ptrdiff_t>(++at)];
      int value = digit - '0' + static_cast<int>(add % 10) + carry;
      carry = value >= 10 ? 1 : 0;
      digit = static_cast<char>('0' + value - 10 * carry);
    }
    // From 1204 to 1205 only one digit is touched, so the length may grow here but never shrink.
    if (at > number_digits_) number_digits_ = at;
  } else if (line_number != number_) {
    std::fill(number_text_, end, '0');
    *end = ':';
    number_digits_ = 0;
    for (std::int64_t v = line_number; v != 0; v /= 10) {
      end[-static_cast<std::ptrdiff_t>(++number_digits_)] = static_cast<char>('0' + v % 10);
    }
  }
  number_ = line_number;
  const std::size_t shown = std::max<std::size_t>(number_digits_, LINE_NUMBER_WIDTH);
  out_.write(std::string_view(end - shown, shown + 1));
}

void Printer::print_run(std::string_view records) {
  // To a terminal the run goes out at its end, as its last line does.
  out_.write(records);
  out_.end_line();
}

void Printer::print_count(std::string_view name, std::int64_t count) {
  if (!write_count_) return;
  // Depends on the file count alone: no_names does not drop the name here.
  if (count_name_) {
    out_.put_padded(name, COUNT_NAME_WIDTH);
    out_.write(": ");
  }
  out_.put_number(count);
  out_.put('\n');
  out_.end_line();
}

}  // namespace trawl
