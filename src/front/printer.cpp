#include "front/printer.h"

#include "platform/output.h"

namespace trawl {
namespace {

constexpr int LINE_NUMBER_WIDTH = 3;   // "%03d:"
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
  if (write_number_) {
    out_.put_number(line_number, LINE_NUMBER_WIDTH);
    out_.put(':');
  }
  if (write_record_) out_.write(record);
  out_.end_line();
}

void Printer::print_run(std::string_view records) {
  // To a terminal the run goes out at its end, as its last line does.
  out_.write(records);
  out_.end_line();
}

void Printer::print_count(std::string_view name, std::int64_t count) {
  if (!write_count_) return;
  if (count_name_) {
    out_.put_padded(name, COUNT_NAME_WIDTH);
    out_.write(": ");
  }
  out_.put_number(count);
  out_.put('\n');
  out_.end_line();
}

}  // namespace trawl
