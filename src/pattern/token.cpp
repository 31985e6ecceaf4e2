// Releasing a template and measuring it: the chain walks that do not list.
#include "pattern/heap.h"
#include "pattern/template.h"

namespace trawl {

void release_template(Heap& heap, Token* first) {
  while (first != nullptr) {
    Token* next = first->next;
    if (first->type == TokenType::CCL || first->type == TokenType::NCCL) heap.release(first->string);
    heap.release(first);
    first = next;
  }
}

std::size_t template_length(const Token* first) {
  std::size_t n = 0;
  for (; first != nullptr; first = first->next) ++n;
  return n;
}

}  // namespace trawl
