#include "pattern/heap.h"

#include <new>

namespace trawl {
namespace {

constexpr std::size_t ALIGNMENT = alignof(Token) > alignof(ClassSet) ? alignof(Token) : alignof(ClassSet);

constexpr std::size_t aligned(std::size_t size) { return (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT; }

}  // namespace

bool Heap::exhausted() {
  ++allocations_;
  return fail_first_ != 0 && allocations_ >= fail_first_ && allocations_ - fail_first_ < fail_count_;
}

void* Heap::carve(std::size_t size) {
  size = aligned(size);
  if (BLOCK_BYTES - block_used_ < size) {
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[BLOCK_BYTES]);
    if (block == nullptr) return nullptr;
    blocks_.push_back(std::move(block));
    block_used_ = 0;
  }
  void* at = blocks_.back().get() + block_used_;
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
