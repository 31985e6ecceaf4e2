#include "pattern/heap.h"

#include <new>

namespace trawl {

bool Heap::exhausted() {
  ++allocations_;
  return fail_first_ != 0 && allocations_ >= fail_first_ && allocations_ - fail_first_ < fail_count_;
}

Token* Heap::take_token() {
  if (exhausted()) return nullptr;
  Token* token = new (std::nothrow) Token{};
  if (token != nullptr) token->id = next_id_++;
  return token;
}

ClassSet* Heap::take_class_set() {
  if (exhausted()) return nullptr;
  ClassSet* set = new (std::nothrow) ClassSet{};
  if (set != nullptr) set->id = next_id_++;
  return set;
}

void Heap::release(Token* token) { delete token; }
void Heap::release(ClassSet* set) { delete set; }

}  // namespace trawl
