// The engine the search chooses for a set of templates against the ones it
// could have taken, on whole runs over files:
//   trawl_engine_choice [-n RUNS] PATTERN_FILE FILE...
// For each file, `trawl -f PATTERN_FILE FILE` is run in-process on one
// thread, its output counted and dropped, once with the engine chosen,
// once with each multi-literal prefilter alone (vectorscan's automaton and
// our own scan), once with each of them confirmed by the automata of the
// templates (as it is forced: groups of two, every template confirmed
// where none is more than a literal; where the search takes such a chain,
// "chosen" is the chain it takes), once with the automaton of the templates
// alone, naming lines and answering them, and once on the per-record loop, in turn RUNS times; a row gives
// each one's median and the chosen one's ratio to the fastest of the
// others, which must not be above 1 (give or take the noise of the
// machine). An engine that declines the set, or that this build lacks,
// shows "-".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/run.h"
#include "match/block/make_block_engine.h"
#include "testing/streams.h"
#include "testing/templates.h"

namespace {

using namespace trawl;

struct Choice {
  const char* name;
  std::optional<EnginePlan> kind;
};
constexpr Choice CHOICES[] = {
    {"chosen", std::nullopt},
    {"vectorscan", EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT}},
    {"chain", EnginePlan{Prefilter::VECTORSCAN, Confirmation::AUTOMATON}},
    {"multi-literal", EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::EXACT}},
    {"multi-literal chain", EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::AUTOMATON}},
    {"dfa", EnginePlan{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON}},
    {"answering dfa", EnginePlan{Prefilter::BYTE_PAIR, Confirmation::EXACT}},
    {"per-record loop", std::nullopt},
};
constexpr std::size_t RECORDS = std::size(CHOICES) - 1;  // the per-record loop's row
constexpr std::size_t KINDS = std::size(CHOICES);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int runs = 5;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: trawl_engine_choice [-n RUNS] PATTERN_FILE FILE...\n");
    return 2;
  }
  const std::string patterns = argv[first];
  // The set as the loader makes it: one expression a line, here joined by
  // bars, which makes the same templates in the same order.
  std::string expression;
  {
    std::FILE* file = std::fopen(patterns.c_str(), "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "can't open %s\n", patterns.c_str());
      return 2;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!expression.empty()) expression += '|';
      expression += text;
    }
    std::fclose(file);
  }
  const testing::CompiledExpression compiled(expression, false);
  if (!compiled.legal()) {
    std::fprintf(stderr, "the set does not compile\n");
    return 2;
  }
  bool taken_by[KINDS] = {};
  for (std::size_t k = 0; k < KINDS; ++k) {
    taken_by[k] = k == RECORDS || ((!CHOICES[k].kind || block_engine_available(*CHOICES[k].kind)) &&
                                   make_block_engine(compiled.templates(), false, CHOICES[k].kind) != nullptr);
  }
  std::printf("| file |");
  for (const Choice& c : CHOICES) std::printf(" %s ms |", c.name);
  std::printf(" chosen ÷ fastest other | bytes out |\n|---|");
  for (std::size_t k = 0; k < KINDS; ++k) std::printf("---:|");
  std::printf("---:|---:|\n");
  for (int f = first + 1; f < argc; ++f) {
    const std::vector<std::string> args{"trawl", "-f", patterns, argv[f]};
    std::vector<double> ms[KINDS];
    int status[KINDS] = {};
    std::uint64_t written = 0;
    for (int r = 0; r < runs; ++r) {
      for (std::size_t k = 0; k < KINDS; ++k) {
        if (!taken_by[k] && k != 0) continue;
        SearchTuning tuning;
        tuning.threads = 1;
        tuning.engine = CHOICES[k].kind;
        tuning.records_only = k == RECORDS;
        MemoryInput in("");
        DiscardOutput out;
        DiscardOutput err;
        const auto start = std::chrono::steady_clock::now();
        status[k] = run(args, in, out, err, tuning);
        ms[k].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (k == 0) written = out.written;
      }
    }
    // A forced engine that declines the set leaves the per-record path,
    // which is no row of its own here.
    std::string cells[KINDS];
    double best_other = 0;
    for (std::size_t k = 0; k < KINDS; ++k) {
      const bool taken = k == 0 || taken_by[k];
      const double m = median(ms[k]);
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.1f", m);
      cells[k] = taken && status[k] <= 1 ? cell : "-";
      if (k != 0 && cells[k] != "-" && (best_other == 0 || m < best_other)) best_other = m;
    }
    std::printf("| %s |", argv[f]);
    for (const std::string& cell : cells) std::printf(" %s |", cell.c_str());
    std::printf(" %.2f | %llu |\n", best_other > 0 ? median(ms[0]) / best_other : 0.0,
                static_cast<unsigned long long>(written));
  }
  return 0;
}
