// Where tokens and class sets come from. Each object taken gets the next
// identifier of the run, which the listing writes in place of an address, so
// the same command always lists the same text. Objects are carved from
// blocks that the heap frees when it goes: templates live as long as the run,
// and a per-object allocation would cost more than the object on the
// longest expressions.
//
// Memory policy: the heap is the one allocator that never throws. A block it
// can't get is a token or class set of none, which the compiler reports with
// its own messages ("Not enough memory for pattern template", "Not enough
// memory for pat") and goes on from. Every other allocation of the program
// may throw std::bad_alloc, which run() catches and reports (front/run.cpp).
// A test can make allocations fail from the Nth on, to reach the
// exhausted-memory paths; a memory limit on the process reaches them too
// (tests/e2e/memory_limit_test.cpp).
// Tested by tests/unit/compile_test.cpp (exhausted memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pattern/template.h"

namespace trawl {

class Heap {
 public:
  Heap() = default;
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // A token with every field cleared, or none when memory is exhausted.
  [[nodiscard]] Token* take_token();
  // A class set with every member bit clear, or none when memory is exhausted.
  [[nodiscard]] ClassSet* take_class_set();
  // What is released is reused by nothing: a run ends soon after it
  // releases a template, and the blocks go with the heap.
  void release(Token*) {}
  void release(ClassSet*) {}

  // Test seam: allocation number `first` (counted from 1) and the `count - 1`
  // after it fail.
  void fail_allocations(std::uint64_t first, std::uint64_t count = UINT64_MAX) {
    fail_first_ = first;
    fail_count_ = count;
  }
  [[nodiscard]] std::uint64_t allocations() const { return allocations_; }

 private:
  [[nodiscard]] bool exhausted();
  // Room for one object of `size` bytes, or none.
  [[nodiscard]] void* carve(std::size_t size);

  static constexpr std::size_t BLOCK_BYTES = 16 * 1024;
  // The blocks are chained through their first bytes rather than kept in a
  // container, whose growth could throw.
  struct Block {
    Block* previous;
  };
  Block* last_block_ = nullptr;
  std::size_t block_used_ = BLOCK_BYTES;

  std::uint64_t allocations_ = 0;
  std::uint64_t fail_first_ = 0;
  std::uint64_t fail_count_ = 0;
  std::uint32_t next_id_ = 1;
};

}  // namespace trawl
