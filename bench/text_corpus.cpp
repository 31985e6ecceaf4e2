// Builds the text corpus of bench/compare.sh from text found on the machine.
//
//   trawl_text_corpus clean < RAW > MATERIAL
//     Keeps tab and printable ASCII, drops every other byte (CR, 0x1A, NUL,
//     bytes of multibyte characters, control characters), and wraps each line
//     at the last blank before 127 characters (a hard cut when there is none),
//     so that every line with its line feed is one 127-character record.
//
//   trawl_text_corpus build MEGABYTES MATERIAL MARKER > CORPUS
//     Writes the material's lines over and over until MEGABYTES MiB are
//     written, with a generated log line after every few lines (time stamps,
//     levels, the word "error", durations such as "123ms"), and a log line
//     holding MARKER 100 times per GiB, evenly spaced. A corpus smaller than
//     the material takes one block of every few, a sample of all of it. The
//     same material and arguments always give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// With the line feed, a line of this many characters is one record.
constexpr std::size_t MAX_LINE = 126;
// One log line after this many lines of material.
constexpr std::uint64_t LOG_EVERY = 5;
constexpr std::uint64_t MARKERS_PER_GIB = 100;
// Unit of the material taken whole when the corpus is smaller than it.
constexpr std::uint64_t BLOCK = 1 << 20;

int usage() {
  std::fputs(
      "usage: trawl_text_corpus clean < RAW > MATERIAL\n"
      "       trawl_text_corpus build MEGABYTES MATERIAL MARKER > CORPUS\n",
      stderr);
  return 2;
}

bool kept(unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// Writes LINE as lines of at most MAX_LINE characters, each with its line feed.
bool put_wrapped(std::string_view line, std::FILE* out) {
  while (true) {
    std::size_t take = line.size();
    std::size_t skip = 0;
    if (take > MAX_LINE) {
      take = MAX_LINE;
      // Break at the last blank that leaves a piece of a fair length.
      for (std::size_t i = MAX_LINE; i > MAX_LINE / 2; --i) {
        if (line[i] == ' ' || line[i] == '\t') {
          take = i;
          skip = 1;
          break;
        }
      }
    }
    if (std::fwrite(line.data(), 1, take, out) != take || std::fputc('\n', out) == EOF) return false;
    line.remove_prefix(take + skip);
    if (line.empty()) return true;
  }
}

int clean() {
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF) {
    if (c == '\n') {
      if (!put_wrapped(line, stdout)) return 1;
      line.clear();
    } else if (kept(static_cast<unsigned char>(c))) {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty() && !put_wrapped(line, stdout)) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A fixed-seed generator (splitmix64), so the log lines are the same on every run.
class Random {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  template <std::size_t N>
  const char* pick(const char* const (&words)[N]) {
    return words[below(N)];
  }

 private:
  std::uint64_t state_ = 20261223;
};

constexpr const char* LEVELS[] = {"DEBUG", "INFO ", "INFO ", "INFO ", "WARN ", "ERROR"};
constexpr const char* SERVICES[] = {"api", "auth", "billing", "cache", "db", "mailer", "queue", "search", "web"};
constexpr const char* PATHS[] = {"/v1/items", "/v1/users", "/v2/orders", "/health", "/login", "/static/app.js",
                                 "/v1/search", "/metrics"};
constexpr const char* PROBLEMS[] = {"connection reset by peer", "timeout waiting for lock", "disk quota exceeded",
                                    "invalid token", "upstream returned 502", "too many open files"};

// One log line, without its line feed; under MAX_LINE characters.
std::string log_line(Random& random, std::uint64_t seconds, const char* marker) {
  char buf[256];
  const unsigned h = static_cast<unsigned>(seconds / 3600 % 24);
  const unsigned m = static_cast<unsigned>(seconds / 60 % 60);
  const unsigned s = static_cast<unsigned>(seconds % 60);
  const unsigned ms = static_cast<unsigned>(random.below(1000));
  const char* level = random.pick(LEVELS);
  const char* service = random.pick(SERVICES);
  const unsigned worker = static_cast<unsigned>(random.below(64));
  const unsigned duration = static_cast<unsigned>(random.below(100) < 80 ? random.below(900) + 1
                                                                         : random.below(60000) + 1000);
  int n;
  if (marker != nullptr) {
    n = std::snprintf(buf, sizeof buf, "2026-03-14 %02u:%02u:%02u.%03u %s %s[%u]: %s check passed in %ums",
                      h, m, s, ms, level, service, worker, marker, duration);
  } else if (level[0] == 'E' || (level[0] == 'W' && random.below(2) == 0)) {
    n = std::snprintf(buf, sizeof buf, "2026-03-14 %02u:%02u:%02u.%03u %s %s[%u]: request %s failed: error %u, %s",
                      h, m, s, ms, level, service, worker, random.pick(PATHS),
                      static_cast<unsigned>(random.below(90) + 10), random.pick(PROBLEMS));
  } else {
    n = std::snprintf(buf, sizeof buf, "2026-03-14 %02u:%02u:%02u.%03u %s %s[%u]: GET %s %u %u bytes in %ums",
                      h, m, s, ms, level, service, worker, random.pick(PATHS),
                      random.below(10) == 0 ? 404u : 200u, static_cast<unsigned>(random.below(50000)), duration);
  }
  std::string line(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (line.size() > MAX_LINE) line.resize(MAX_LINE);
  return line;
}

int build(const char* megabytes, const char* material_path, const char* marker) {
  const std::uint64_t total = std::strtoull(megabytes, nullptr, 10) << 20;
  const std::uint64_t marker_every = (std::uint64_t{1} << 30) / MARKERS_PER_GIB;
  std::FILE* material = std::fopen(material_path, "rb");
  if (material == nullptr || total == 0) return usage();
  static char out_buf[1 << 20];
  std::setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);
  Random random;
  std::uint64_t written = 0;
  std::uint64_t next_marker = marker_every / 2;
  std::uint64_t lines = 0;
  std::uint64_t seconds = 8 * 3600;
  // A corpus smaller than the material takes a block of every few, so that
  // it still holds some of every kind of text rather than only the first.
  std::fseek(material, 0, SEEK_END);
  const long material_bytes = std::ftell(material);
  std::rewind(material);
  if (material_bytes <= 0) return 1;
  const std::uint64_t stride = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(material_bytes) / total);
  std::uint64_t block_read = 0;
  char line[MAX_LINE + 2];
  while (written < total) {
    if (block_read >= BLOCK && stride > 1) {
      block_read = 0;
      std::fseek(material, static_cast<long>((stride - 1) * BLOCK), SEEK_CUR);
      if (std::fgets(line, sizeof line, material) == nullptr) std::rewind(material);  // rest of a cut line
      continue;
    }
    if (std::fgets(line, sizeof line, material) == nullptr) {
      std::rewind(material);
      continue;
    }
    const std::size_t len = std::strlen(line);
    block_read += len;
    if (std::fwrite(line, 1, len, stdout) != len) return 1;
    written += len;
    if (++lines % LOG_EVERY == 0 || written >= next_marker) {
      const bool mark = written >= next_marker;
      if (mark) next_marker += marker_every;
      seconds += random.below(3);
      const std::string log = log_line(random, seconds, mark ? marker : nullptr);
      if (std::fwrite(log.data(), 1, log.size(), stdout) != log.size() || std::fputc('\n', stdout) == EOF) return 1;
      written += log.size() + 1;
    }
  }
  std::fclose(material);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "clean") return clean();
  if (argc == 5 && std::string_view(argv[1]) == "build") return build(argv[2], argv[3], argv[4]);
  return usage();
}
