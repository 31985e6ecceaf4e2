/*
 * Builds one trace line at a time in a fixed buffer on the stack and hands it to the installed
 * sink in a single call. The sink pointer is one atomic shared by all threads, while the input
 * name put in front of a line is thread-local, set and restored by TraceInput's constructor and
 * destructor. With no sink installed, trace() returns before it formats anything.
 */
#include "platform/trace.h"

#include <atomic>
#include <charconv>
#include <cstddef>

namespace trawl {
namespace {

std::atomic<TraceSink*> installed{nullptr};
// The input of this thread's search, for the lines it traces.
thread_local std::string_view current_input;
thread_local bool in_input = false;

constexpr std::size_t LINE_ROOM = 512;

struct Line {
  char bytes[LINE_ROOM];
  std::size_t size = 0;
  void put(std::string_view text) {
    // `size` never passes 511 here, so the subtraction can't wrap. Text that doesn't fit is cut:
    // at size 508, a put of 10 bytes keeps 3.
    const std::size_t room = LINE_ROOM - 1 - size;  // one kept for the line feed
    const std::size_t taken = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < taken; ++i) bytes[size++] = text[i];
  }
  void put_count(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
};

}  // namespace

void install_trace(TraceSink* sink) { installed.store(sink, std::memory_order_release); }

bool tracing() { return installed.load(std::memory_order_relaxed) != nullptr; }

void trace(std::initializer_list<TracePart> parts) {
  // Read once, so the test and the call use the same sink; acquire pairs with the release in
  // install_trace(), so what was written to the sink before it was installed is visible here.
  TraceSink* const sink = installed.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  Line line;
  line.put("trace: ");
  if (in_input) {
    line.put(current_input);
    line.put(": ");
  }
  for (const TracePart& part : parts) {
    switch (part.kind) {
      case TracePart::Kind::TEXT:
        line.put(part.text);
        break;
      case TracePart::Kind::BYTES:
        for (const char c : part.text) {
          const auto byte = static_cast<unsigned char>(c);
          if (byte >= ' ' && byte <= '~' && c != '"' && c != '\\') {
            line.put(std::string_view(&c, 1));
          } else {
            constexpr char HEX[] = "0123456789ABCDEF";
            // A line feed, 0x0A, becomes the four characters \x0A.
            const char escaped[] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xF]};
            line.put(std::string_view(escaped, sizeof escaped));
          }
        }
        break;
      case TracePart::Kind::NEGATIVE:
        line.put("-");
        line.put_count(part.count);
        break;
      case TracePart::Kind::COUNT:
        line.put_count(part.count);
        break;
      case TracePart::Kind::FIGURE: {
        char digits[48];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, part.figure, std::chars_format::fixed, 2).ptr;
        line.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        break;
      }
    }
  }
  line.bytes[line.size++] = '\n';
  sink->trace_line(std::string_view(line.bytes, line.size));
}

// Saving the outer name lets scopes nest. Only the view is kept, so the bytes of `name` must
// outlive this object.
TraceInput::TraceInput(std::string_view name) : previous_(current_input), had_previous_(in_input) {
  current_input = name;
  in_input = true;
}

TraceInput::~TraceInput() {
  current_input = previous_;
  in_input = had_previous_;
}

}  // namespace trawl
