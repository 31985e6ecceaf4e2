// Output a unit of the search on several threads wrote before its turn
// came, kept until then (front/ordered_output.h decides when a unit keeps
// and when it writes). It is held in blocks that grow with it, so that a
// unit that keeps little holds little.
// Tested by tests/unit/parallel_test.cpp (small budgets for kept output).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output.h"

namespace trawl {

struct Kept {
  static constexpr std::size_t BLOCK = OUTPUT_BUFFER_SIZE;
  std::vector<std::string> blocks;
  std::size_t size = 0;

  void append(std::string_view bytes) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < bytes.size()) {
      blocks.emplace_back();
      blocks.back().reserve(std::max(bytes.size(), std::min(size, BLOCK)));
    }
    blocks.back().append(bytes);
    size += bytes.size();
  }
  [[nodiscard]] bool empty() const { return size == 0; }
  // Writes every block on; false when a write failed.
  bool send(Output& out) const {
    for (const std::string& block : blocks) out.write(block);
    if (out.line_buffered()) out.flush();
    return !out.failed();
  }
};

}  // namespace trawl
