#include "front/messages.h"

#include <cstddef>

#include "platform/error_text.h"
#include "platform/output.h"

namespace trawl {
namespace {

// Enough of a variable's value to tell what was meant, however long the
// value is.
constexpr std::size_t VALUE_SHOWN = 32;

// The value's bytes as they can be read back: printable ASCII as it is, a
// quote or backslash after a backslash, any other byte as \xHH.
void put_shown(std::string_view bytes, Output& err) {
  constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  char shown[VALUE_SHOWN * 4];
  std::size_t size = 0;
  for (const char c : bytes.substr(0, VALUE_SHOWN)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      shown[size++] = '\\';
      shown[size++] = c;
    } else if (byte >= ' ' && byte <= '~') {
      shown[size++] = c;
    } else {
      shown[size++] = '\\';
      shown[size++] = 'x';
      shown[size++] = HEX_DIGITS[byte >> 4];
      shown[size++] = HEX_DIGITS[byte & 0xF];
    }
  }
  err.write(std::string_view(shown, size));
}

// The end of a message that says why: ": " and the system's words for
// `error`, then the line feed.
void end_with_reason(int error, Output& err) {
  char room[ERROR_TEXT_ROOM];
  if (const std::string_view reason = error_text(error, room); !reason.empty()) {
    err.write(": ");
    err.write(reason);
  }
  err.put('\n');
}

// NAME="value" is not WANTED: ignored, the value shown as put_shown()
// shows it, "..." after the quote where it was cut.
void report_bad_variable(std::string_view name, std::string_view value, std::string_view wanted, Output& err) {
  err.write(name);
  err.write("=\"");
  put_shown(value, err);
  if (value.size() > VALUE_SHOWN) {
    err.write("\"...");  // the value goes on
  } else {
    err.put('"');
  }
  err.write(" is not ");
  err.write(wanted);
  err.write(": ignored\n");
}

}  // namespace

void show_usage(Usage code, Output& err) {
  err.put_number(static_cast<int>(code));
  err.write(" usage: trawl [-cefhlnvy] [expression] <files ...>\n");
}

void report_cannot_open(std::string_view name, Output& err) {
  err.write("Can't open ");
  err.write(name);
  err.put('\n');
}

void report_cannot_read(std::string_view name, int error, Output& err) {
  err.write("Can't read ");
  err.write(name);
  end_with_reason(error, err);
}

void report_is_the_output(std::string_view name, Output& err) {
  err.write("Can't search ");
  err.write(name);
  err.write(": it is the output\n");
}

void report_cannot_write_output(int error, Output& err) {
  err.write("Can't write standard output");
  end_with_reason(error, err);
}

void report_no_memory(Output& err) { err.write("Not enough memory\n"); }

void report_bad_threads(std::string_view value, Output& err) {
  report_bad_variable("TRAWL_THREADS", value, "a number from 1 to 64", err);
}

void report_bad_listing(std::string_view value, Output& err) {
  report_bad_variable("TRAWL_LISTING", value, "off", err);
}

void report_bad_trace(std::string_view value, Output& err) { report_bad_variable("TRAWL_TRACE", value, "1", err); }

void report_bad_read(std::string_view value, Output& err) {
  report_bad_variable("TRAWL_READ", value, "map or read", err);
}

void report_impossible_token(Output& out) { out.write("omatch: can't happen\n"); }

}  // namespace trawl
