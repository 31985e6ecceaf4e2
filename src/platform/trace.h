// The plan's trace: each decision about how a run searches (the engine the
// cost model chose and its figures, the vector level, the threads and
// ranges, and what is judged as the search runs: density turns, give-ups,
// groups that rest), one line each with its reason in a few words, for a
// user or a maintainer who asks why a search is slow. It never changes
// what is written, and nothing of it goes to standard output.
//
// Off unless a sink is installed (front/run.cpp does under TRAWL_TRACE=1);
// a call when it is off costs a load and a branch. It sits in this layer so
// that every layer above can say what it decided: a decision is one call,
// trace({"what: ", figure, " because ..."}), where it is made.
// Tested by tests/unit/trace_test.cpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace trawl {

// Where traced lines go, each whole with its line feed; called from any
// thread, so it keeps each line whole itself.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void trace_line(std::string_view line) = 0;
};

// Installs `sink` for the decisions from now on (none: off); the caller
// keeps it alive until it installs none again.
void install_trace(TraceSink* sink);
[[nodiscard]] bool tracing();

// One piece of a traced line: words, a count or a figure (two decimals).
struct TracePart {
  TracePart(std::string_view words) : text(words) {}
  TracePart(const char* words) : text(words) {}
  TracePart(const std::string& words) : text(words) {}
  template <std::integral T>
  TracePart(T value) : kind(value < 0 ? Kind::NEGATIVE : Kind::COUNT),
                       count(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)) {}
  TracePart(double value) : kind(Kind::FIGURE), figure(value) {}
  // Bytes of the input's kind (a literal), written so that the line stays
  // one printable line: a byte outside printable ASCII, a quote or a
  // backslash as \xHH.
  [[nodiscard]] static TracePart bytes(std::string_view raw) {
    TracePart part(raw);
    part.kind = Kind::BYTES;
    return part;
  }
  enum class Kind { TEXT, BYTES, COUNT, NEGATIVE, FIGURE };
  Kind kind = Kind::TEXT;
  std::string_view text;
  std::uint64_t count = 0;
  double figure = 0;
};

// One line: "trace: ", the input this thread is searching where there is
// one and ": ", then the parts; cut at a few hundred bytes.
void trace(std::initializer_list<TracePart> parts);

// Names the input this thread searches in every line it traces while it
// lives (a decision that differs by input says which).
class TraceInput {
 public:
  explicit TraceInput(std::string_view name);
  ~TraceInput();
  TraceInput(const TraceInput&) = delete;
  TraceInput& operator=(const TraceInput&) = delete;

 private:
  std::string_view previous_;
  bool had_previous_;
};

}  // namespace trawl
