// Loading the expressions: the expression argument, or every record of a
// pattern file, compiled into the template list; then the listing of every
// template, last loaded first, each followed by the dash line.
// Tested by tests/unit/load_patterns_test.cpp and the end-to-end cases.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "front/options.h"
#include "pattern/heap.h"
#include "pattern/template.h"

namespace trawl {

class Output;

inline constexpr std::size_t TEMPLATE_ROOM = 64;

// The run's templates, in the order their alternatives were compiled; they
// live until the run ends.
class TemplateList {
 public:
  explicit TemplateList(Heap& heap) : heap_(heap) {}
  ~TemplateList();
  TemplateList(const TemplateList&) = delete;
  TemplateList& operator=(const TemplateList&) = delete;

  Token* slots[TEMPLATE_ROOM] = {};
  std::size_t count = 0;

 private:
  Heap& heap_;
};

struct LoadContext {
  const Options& options;
  Heap& heap;
  Output& out;
  Output& err;
  // Whether the listing is written (TRAWL_LISTING=off leaves it out, for
  // pipelines that want the search output alone).
  bool listing = true;
};

// Fills `list` from `argument` (changed in place under fold_case) or from
// the pattern file it names, at most `room` templates, and writes the
// listing. Gives the count, or none when the run must end: the pattern file
// could not be read or an alternative was illegal (the message is written).
[[nodiscard]] std::optional<std::size_t> load_expressions(TemplateList& list, std::size_t room,
                                                          std::string& argument, LoadContext& context);

}  // namespace trawl
