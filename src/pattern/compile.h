// The template compiler: an expression is split at its raw "|" bytes into
// alternatives, and each alternative becomes one template.
// Tested by tests/unit/compile_test.cpp and the end-to-end cases.
#pragma once

#include <cstddef>

#include "pattern/heap.h"
#include "pattern/template.h"

namespace trawl {

class Output;

struct CompileContext {
  bool fold_case;
  Heap& heap;
  Output& out;  // "Illegal expression" goes here, among the search output
  Output& err;  // exhausted memory is reported here
};

struct CompileResult {
  std::size_t stored;  // templates stored into the list, in order
  bool legal;          // false: an alternative was illegal and the run must end
};

// Compiles every alternative of the zero-terminated `text` into `list`, at
// most `room` of them (later alternatives are skipped unread). Under
// fold_case `text` is folded in place first. An illegal alternative writes
// "Illegal expression: " and the text from that alternative on; the
// templates stored before it stay in the list, for their owner to release.
[[nodiscard]] CompileResult compile_expression(char* text, Token** list, std::size_t room,
                                               CompileContext& context);

// Compiles the alternative at `text`, which ends at `delimiter`, a line feed
// or the end of the text; gives its first token, or none when it is illegal.
[[nodiscard]] Token* compile_template(const char* text, char delimiter, CompileContext& context);

}  // namespace trawl
