// What tests, benchmarks and fuzzers say about compiled templates: an
// expression compiled as a run compiles it, a template's chain as short text,
// and the line of dashes that ends each template's listing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/load_patterns.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "testing/streams.h"

namespace trawl::testing {

// The line written after each template's listing.
inline constexpr std::string_view DASH_LINE = "--------------------------------------------------\n";

// The templates of one expression, compiled as the loader compiles an
// argument; they live as long as this object. What compiling writes is kept
// in out() and err().
class CompiledExpression {
 public:
  explicit CompiledExpression(std::string_view expression, bool fold_case = false);
  ~CompiledExpression();
  CompiledExpression(const CompiledExpression&) = delete;
  CompiledExpression& operator=(const CompiledExpression&) = delete;

  [[nodiscard]] bool legal() const { return legal_ && count_ > 0; }
  [[nodiscard]] std::span<Token* const> templates() const { return {slots_, count_}; }
  [[nodiscard]] const Token* first() const { return slots_[0]; }
  // The length of the longest template, which sizes a match scratch.
  [[nodiscard]] std::size_t longest() const;
  [[nodiscard]] const std::string& out() const { return out_text_.text; }
  [[nodiscard]] const std::string& err() const { return err_text_.text; }

 private:
  Heap heap_;
  StringOutput out_text_;
  StringOutput err_text_;
  Token* slots_[TEMPLATE_ROOM] = {};
  std::size_t count_ = 0;
  bool legal_ = false;
};

// A template as text, one entry a token: "La" for LITCHAR a, "[ab]" for a
// CCL and "![ab]" for an NCCL (members 0..127 in order), else the type code
// alone ("^", "$", ".", "*").
using Chain = std::vector<std::string>;
using Chains = std::vector<Chain>;

[[nodiscard]] std::string describe_token(const Token& token);
[[nodiscard]] Chain describe_chain(const Token* first);

}  // namespace trawl::testing
