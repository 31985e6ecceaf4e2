// The build without vectorscan: no vectorscan automaton, so a search of
// several templates takes our own multi-literal scan where its literals
// each have a bucket (match/block/multi_literal_block_engine), else the
// lazy automaton of them all (match/block/dfa_block_engine), and writes the
// same bytes as with it. A single template keeps the literal block engine,
// which needs nothing outside the program.
#include "match/block/vectorscan_block_engine.h"

namespace trawl {

bool vectorscan_runs() { return false; }

std::unique_ptr<const BlockEngine> make_vectorscan_block_engine(std::span<const TemplateShape> /*shapes*/,
                                                                bool /*fold_case*/) {
  return nullptr;
}

}  // namespace trawl
