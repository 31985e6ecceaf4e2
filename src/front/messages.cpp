#include "front/messages.h"

#include <cstddef>

#include "platform/error_text.h"
#include "platform/output.h"

namespace trawl {
namespace {

// Enough of a TRAWL_THREADS value to tell what was meant, however long the
// value is.
constexpr std::size_t THREADS_VALUE_SHOWN = 32;

// The value's bytes as they can be read back: printable ASCII as it is, a
// quote or backslash after a backslash, any other byte as \xHH.
void put_shown(std::string_view bytes, Output& err) {
  constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  char shown[THREADS_VALUE_SHOWN * 4];
  std::size_t size = 0;
  for (const char c : bytes.substr(0, THREADS_VALUE_SHOWN)) {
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

// NAME="value" as the messages of a bad variable show it.
void put_variable(std::string_view name, std::string_view value, Output& err) {
  err.write(name);
  err.write("=\"");
  put_shown(value, err);
  if (value.size() > THREADS_VALUE_SHOWN) {
    err.write("\"...");  // the value goes on
  } else {
    err.put('"');
  }
}

void report_bad_threads(std::string_view value, Output& err) {
  put_variable("TRAWL_THREADS", value, err);
  err.write(" is not a number from 1 to 64: ignored\n");
}

void report_bad_read(std::string_view value, Output& err) {
  put_variable("TRAWL_READ", value, err);
  err.write(" is not map or read: ignored\n");
}

void report_impossible_token(Output& out) { out.write("omatch: can't happen\n"); }

}  // namespace trawl
