// Writes a deterministic corpus to standard output:
//   trawl_corpus text|crlf|long MEGABYTES SEED
// The same arguments always give the same bytes (see bench/corpus.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corpus.h"

namespace {

// Turns the arguments into a line kind, a size in MiB and a seed, then refills one buffer from a
// single LineMaker and writes it out until the size is reached. The maker lives across the whole
// loop, so its random state runs on from one chunk to the next.
constexpr std::size_t CHUNK_BYTES = 1 << 20;

int usage() {
  std::fputs("usage: trawl_corpus text|crlf|long MEGABYTES SEED\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using trawl::bench::LineKind;
  if (argc != 4) return usage();
  const std::string_view kind_name = argv[1];
  LineKind kind;
  if (kind_name == "text") {
    kind = LineKind::TEXT;
  } else if (kind_name == "crlf") {
    kind = LineKind::CRLF;
  } else if (kind_name == "long") {
    kind = LineKind::LONG;
  } else {
    return usage();
  }
  const std::size_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  trawl::bench::LineMaker maker(kind, std::strtoull(argv[3], nullptr, 10));
  std::string chunk;
  std::size_t written = 0;
  // Chunks end on whole lines, so the output can run past the size asked for.
  while (written < total) {
    chunk.clear();
    maker.fill(chunk, CHUNK_BYTES);
    if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) return 1;
    written += chunk.size();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
