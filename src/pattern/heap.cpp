/*
 * Hands out tokens and class sets by moving an offset through chained blocks; both kinds share one
 * allocation count and one identifier sequence. No object is destroyed singly: the destructor
 * frees whole blocks.
 */
#include "pattern/heap.h"

#include <new>

namespace trawl {
namespace {

constexpr std::size_t ALIGNMENT = alignof(Token) > alignof(ClassSet) ? alignof(Token) : alignof(ClassSet);

// Rounds up to a multiple of ALIGNMENT: at 8, a 20-byte size takes 24.
constexpr std::size_t aligned(std::size_t size) { return (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT; }

}  // namespace

Heap::~Heap() {
  while (last_block_ != nullptr) {
    Block* const previous = last_block_->previous;
    delete[] reinterpret_cast<std::byte*>(last_block_);
    last_block_ = previous;
  }
}

bool Heap::exhausted() {
  ++allocations_;
  // Subtracting, not adding, keeps the default count of UINT64_MAX from overflowing; a fail_first_
  // of 0 turns failures off.
  return fail_first_ != 0 && allocations_ >= fail_first_ && allocations_ - fail_first_ < fail_count_;
}

void* Heap::carve(std::size_t size) {
  size = aligned(size);
  // block_used_ starts at BLOCK_BYTES, so the first call gets a block too.
  if (BLOCK_BYTES - block_used_ < size) {
    std::byte* const room = new (std::nothrow) std::byte[BLOCK_BYTES];
    if (room == nullptr) return nullptr;
    last_block_ = new (room) Block{last_block_};
    block_used_ = aligned(sizeof(Block));
  }
  void* at = reinterpret_cast<std::byte*>(last_block_) + block_used_;
  block_used_ += size;
  return at;
}

Token* Heap::take_token() {
  if (exhausted()) return nullptr;
  void* room = carve(sizeof(Token));
  if (room == nullptr) return nullptr;
  Token* token = new (room) Token{};
  token->id = next_id_++;
  return token;
}

ClassSet* Heap::take_class_set() {
  if (exhausted()) return nullptr;
  void* room = carve(sizeof(ClassSet));
  if (room == nullptr) return nullptr;
  ClassSet* set = new (room) ClassSet{};
  set->id = next_id_++;
  return set;
}

}  // namespace trawl
