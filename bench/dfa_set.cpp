// Writes a set of templates or a corpus that keeps the DFA engine's cache
// of states full, to standard output:
//   trawl_dfa_set templates COUNT SEED   # COUNT lines of 14 byte sets, then [0-3]
//   trawl_dfa_set lines MEGABYTES SEED   # lines of 'abcdefgh 0123', 20 to 99 bytes
// Each byte set is one of [a-d] [e-h] [aceg] [bdfh], drawn at random: the
// sets overlap, so a byte keeps many templates half way along at once and
// the automaton meets far more states than fit in one thread's cache.
// The same arguments always give the same bytes (a fixed generator, not the
// library's).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t CLASSES = 14;
constexpr std::size_t SHORTEST = 20;
constexpr std::size_t LENGTHS = 80;

// splitmix64: a few lines, the same everywhere.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
};

int usage() {
  std::fputs("usage: trawl_dfa_set templates COUNT SEED | lines MEGABYTES SEED\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string_view kind = argv[1];
  const std::uint64_t amount = std::strtoull(argv[2], nullptr, 10);
  Random random{std::strtoull(argv[3], nullptr, 10)};
  std::string out;
  if (kind == "templates") {
    static constexpr std::string_view sets[] = {"[a-d]", "[e-h]", "[aceg]", "[bdfh]"};
    for (std::uint64_t t = 0; t < amount; ++t) {
      for (std::size_t c = 0; c < CLASSES; ++c) out += sets[random.next() % 4];
      out += "[0-3]\n";
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (kind != "lines") return usage();
  static constexpr std::string_view alphabet = "abcdefgh 0123";
  const std::uint64_t total = amount << 20;
  std::uint64_t written = 0;
  while (written < total) {
    out.clear();
    while (out.size() < (1u << 20)) {
      const std::size_t length = SHORTEST + random.next() % LENGTHS;
      for (std::size_t i = 0; i < length; ++i) out += alphabet[random.next() % alphabet.size()];
      out += '\n';
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    written += out.size();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
