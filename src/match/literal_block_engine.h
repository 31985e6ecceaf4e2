// The block engine for a single template that every match of holds one run
// of literal characters (its factor): a vectorised scan for two of the
// factor's rarest bytes at their distance, then a compare of the whole
// factor, and a check that a BOL template's factor starts a record.
// Tested by tests/unit/block_search_test.cpp and the differential tests.
#pragma once

#include <memory>
#include <string>

#include "match/block_engine.h"

namespace trawl {

// The longest run of LITCHARs that every match of a template holds in its
// record, before any token that can take a line feed; `anchored` when it
// starts right after the template's BOL.
struct LiteralFactor {
  std::string bytes;
  bool anchored = false;
};
[[nodiscard]] LiteralFactor longest_factor(const Token* tmpl);

// None when the template holds no literal character outside a closure.
[[nodiscard]] std::unique_ptr<BlockEngine> make_literal_engine(const Token* tmpl, bool fold_case);

}  // namespace trawl
