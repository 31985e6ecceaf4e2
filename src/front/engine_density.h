// The one rule, for every set of templates, for when the block search's
// engine gives way to the per-record loop, and back. It only decides how
// fast: both write the same bytes.
//
// PERF: the block search costs the engine's scan, the matches it meets
// (where they cost more than the scan) and, on each line it names, the
// per-record step for the templates it neither ruled out nor answered; the
// per-record loop costs that step for every template on every record. So
// each span the engine goes over is judged by the template-bytes its named
// lines still had to be tried on, its matches counted in: more than four
// fifths of what the loop would try (the scan of a class engine that names
// three fifths of the input still halves the time), and the loop takes the
// next stretches, for a turn that doubles while the input stays dense. Then
// the engine is tried again, so that a dense stretch early in a file does
// not decide the rest. A
// searcher keeps one for all its inputs, so that a thread's ranges of one
// dense file are judged as the file is.
// Tested by the differential tests, whose paths judge at every stretch
// (tests/unit/block_confirm_test.cpp, testing/path_diff.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/trace.h"

namespace trawl {

class EngineDensity {
 public:
  EngineDensity(std::uint64_t span, std::size_t templates)
      : span_(std::max<std::uint64_t>(span, 1)), templates_(templates) {}

  // Whether the per-record loop takes the next stretch.
  [[nodiscard]] bool records_turn() const { return records_left_ != 0; }
  void took_records(std::uint64_t bytes) { records_left_ -= std::min(bytes, records_left_); }

  // What the engine went over: lines passed over, lines named with the
  // templates the step still tries on them, matches met.
  void passed(std::uint64_t bytes) { seen_ += bytes; }
  void named(std::uint64_t bytes, int untold) {
    seen_ += bytes;
    tried_ += bytes * static_cast<std::uint64_t>(untold);
  }
  void met(std::uint64_t matches) { tried_ += matches * MATCH_COST; }

  // After each stretch the engine took.
  void judge() {
    if (seen_ < span_) return;
    if (5 * tried_ > 4 * seen_ * templates_) {
      records_left_ = turn_ * span_;
      trace({"density: the per-record loop takes the next ", records_left_, " bytes: the engine's lines left ",
             tried_, " of ", seen_ * templates_, " template-bytes to try"});
      turn_ = std::min(2 * turn_, RECORDS_TURN_MOST);
    } else {
      turn_ = RECORDS_TURN_FIRST;
    }
    seen_ = 0;
    tried_ = 0;
  }

 private:
  // The per-record loop's turn, in spans: the first, and the most it grows to.
  static constexpr std::uint64_t RECORDS_TURN_FIRST = 8;
  static constexpr std::uint64_t RECORDS_TURN_MOST = 256;
  // PERF: what a match the engine meets costs, in bytes one template is
  // tried on in the same time (vectorscan on a dense set of short factors).
  static constexpr std::uint64_t MATCH_COST = 60;

  const std::uint64_t span_;
  const std::uint64_t templates_;
  std::uint64_t seen_ = 0;          // bytes the engine went over since the last judgement
  std::uint64_t tried_ = 0;         // template-bytes of its named lines still tried
  std::uint64_t records_left_ = 0;  // bytes the per-record loop still takes
  std::uint64_t turn_ = RECORDS_TURN_FIRST;
};

}  // namespace trawl
