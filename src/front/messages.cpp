#include "front/messages.h"

#include "platform/output.h"

namespace trawl {

void show_usage(Usage code, Output& err) {
  err.put_number(static_cast<int>(code));
  err.write(" usage: trawl [-cefhlnvy] [expression] <files ...>\n");
}

void report_cannot_open(std::string_view name, Output& err) {
  err.write("Can't open ");
  err.write(name);
  err.put('\n');
}

void report_cannot_read(std::string_view name, Output& err) {
  err.write("Can't read ");
  err.write(name);
  err.put('\n');
}

void report_cannot_write_output(Output& err) { err.write("Can't write standard output\n"); }

void report_no_memory(Output& err) { err.write("Not enough memory\n"); }

void report_bad_threads(Output& err) { err.write("TRAWL_THREADS is not a number from 1 to 64: ignored\n"); }

void report_impossible_token(Output& out) { out.write("omatch: can't happen\n"); }

}  // namespace trawl
