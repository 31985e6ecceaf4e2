// Block search against the per-record loop on whole runs in-process: an
// option word, an expression or a pattern file, and zero to three inputs,
// named files (written to a directory of this process's own, as the
// command line names them) or standard input. Each run
// goes four ways: the per-record loop on one thread (the definition), block
// search with the defaults, block search with an engine, read size,
// standard input chunk and vector level taken from the input (the level from
// the two first bytes together, so that seeds made before keep their
// meaning and every level this machine has is met), and the per-record loop with
// that same read size; named files go a fifth way, on several threads in
// ranges of a size taken from the input. Every one must write the same bytes on standard
// output and standard error and end with the same status, or it traps.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "front/run.h"
#include "front/search_tuning.h"
#include "input_bytes.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/vector_level.h"
#include "testing/streams.h"

namespace {

// Option word, expression and inputs together; the matcher's work grows with
// the input, and a grown input (see GROW) reaches read-block edges anyway.
constexpr std::size_t INPUT_LIMIT = 12 * 1024;
constexpr std::size_t MAX_FILES = 3;
// Grown inputs are repeated to at least this size: past two pages, so that
// reads of one and two pages end inside them.
constexpr std::size_t GROWN_SIZE = 9000;
constexpr std::string_view LETTERS = "cehlnvyCEHLNVY";
constexpr trawl::BlockEngineKind ENGINES[] = {trawl::BlockEngineKind::AUTO, trawl::BlockEngineKind::LITERAL,
                                              trawl::BlockEngineKind::VECTORSCAN, trawl::BlockEngineKind::CLASSES,
                                              trawl::BlockEngineKind::DFA, trawl::BlockEngineKind::VECTORSCAN_DFA,
                                              trawl::BlockEngineKind::MULTI_LITERAL,
                                              trawl::BlockEngineKind::MULTI_LITERAL_DFA};
constexpr std::size_t READ_BLOCKS[] = {trawl::DEFAULT_READ_BLOCK, 1, 2, 7, 127, 128, 129, 4096};
constexpr std::size_t CHUNKS[] = {SIZE_MAX, 1, 2, 3, 5, 7, 64, 300};
constexpr std::size_t RANGE_SIZES[] = {1, 2, 3, 7, 64, 127, 4096, SIZE_MAX};
constexpr std::size_t THREADS[] = {2, 3, 8};
// How often the block search judges whether the engine or the per-record
// loop takes the next stretch: tiny spans make them take turns.
constexpr std::size_t DENSITY_SPANS[] = {trawl::DEFAULT_DENSITY_SPAN, 1, 16, 4096};

struct Outcome {
  int status;
  std::string out;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

Outcome run_once(const std::vector<std::string>& args, std::string_view input, std::size_t chunk,
                 const trawl::SearchTuning& tuning) {
  trawl::MemoryInput in(input, chunk);
  trawl::StringOutput out;
  trawl::StringOutput err;
  const int status = trawl::run(args, in, out, err, tuning);
  return {status, std::move(out.text), std::move(err.text)};
}

// A directory of this process's own for the input files, removed at exit.
class Workspace {
 public:
  Workspace() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "trawl-block-fuzz.XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    path_ = pattern;
  }
  ~Workspace() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Writes `bytes` as the whole file `name` and gives its path.
  std::string write(const std::string& name, std::string_view bytes) const {
    std::string file = path_ + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) __builtin_trap();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) __builtin_trap();
    return file;
  }
  [[nodiscard]] std::string missing() const { return path_ + "/missing"; }

 private:
  std::string path_;
};

std::string grown(std::string_view bytes) {
  std::string text(bytes);
  if (bytes.empty()) return text;
  while (text.size() < GROWN_SIZE) text += bytes;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INPUT_LIMIT) return -1;
  static const Workspace workspace;

  // A control byte (0x03: how many files are named; 0x04: the last of them
  // is missing; 0x08: -f, the expression field is the pattern file; 0x10:
  // every input is repeated past two pages; 0xE0: the chunk of standard
  // input), a tuning byte (0x83: the block engine, taken round the list of
  // them; 0x1C: the read size; 0x60: the density span),
  // then the option letters and the expression, each ended by a zero byte,
  // then the inputs: before each but the last, two bytes of its length.
  trawl::fuzzing::InputBytes bytes(data, size);
  const std::uint8_t control = bytes.byte();
  const std::uint8_t tuning_byte = bytes.byte();
  const std::size_t file_count = control & MAX_FILES;
  const bool last_missing = (control & 0x04) != 0;
  const bool from_file = (control & 0x08) != 0;
  const bool grow = (control & 0x10) != 0;
  const std::size_t chunk = CHUNKS[control >> 5];

  trawl::SearchTuning small;
  small.engine = ENGINES[((tuning_byte & 0x03) | ((tuning_byte >> 5) & 0x04)) % std::size(ENGINES)];
  small.read_block = READ_BLOCKS[(tuning_byte >> 2) & 0x07];
  small.density_span = DENSITY_SPANS[(tuning_byte >> 5) & 0x03];
  const auto levels = trawl::vector_levels_here();
  small.vector_level = levels[static_cast<std::size_t>(control + tuning_byte) % levels.size()];

  // Only option letters (a bad word ends the run before any search): a
  // letter stays itself, any other byte picks one.
  std::string word = "-e";
  for (const char c : bytes.field()) {
    const bool keep = LETTERS.find(c) != std::string_view::npos;
    word.push_back(keep ? c : LETTERS[static_cast<std::uint8_t>(c) % LETTERS.size()]);
  }
  if (from_file) word.push_back('f');
  const std::string_view expression = bytes.field();

  std::vector<std::string> args{"trawl", word};
  args.push_back(from_file ? workspace.write("patterns", expression) : std::string(expression));
  std::string standard_input;
  for (std::size_t i = 0; i < file_count; ++i) {
    // A length out of range is taken modulo one more than what is left, so
    // that every mutation of it still splits the bytes somewhere.
    std::string_view contents;
    if (i + 1 < file_count) {
      const std::size_t length = bytes.in_range(0, 0xFFFF);
      contents = bytes.take(length % (bytes.left() + 1));
    } else {
      contents = bytes.rest();
    }
    if (i + 1 == file_count && last_missing) {
      args.push_back(workspace.missing());
    } else {
      args.push_back(workspace.write("input" + std::to_string(i), grow ? grown(contents) : std::string(contents)));
    }
  }
  if (file_count == 0) standard_input = grow ? grown(bytes.rest()) : std::string(bytes.rest());

  trawl::SearchTuning records;
  records.records_only = true;
  records.threads = 1;
  const Outcome want = run_once(args, standard_input, SIZE_MAX, records);
  if (run_once(args, standard_input, SIZE_MAX, trawl::SearchTuning{}) != want) __builtin_trap();
  if (run_once(args, standard_input, chunk, small) != want) __builtin_trap();
  trawl::SearchTuning small_records = small;
  small_records.records_only = true;
  if (run_once(args, standard_input, chunk, small_records) != want) __builtin_trap();
  if (file_count != 0) {
    // Named files on several threads, cut into ranges of a size taken from
    // the input, with little room for output that waits its turn.
    trawl::SearchTuning threaded = small;
    threaded.threads = THREADS[(tuning_byte >> 5) % std::size(THREADS)];
    threaded.range_size = RANGE_SIZES[tuning_byte >> 5];
    threaded.waiting_output = (tuning_byte & 0x01) != 0 ? 1 : trawl::DEFAULT_WAITING_OUTPUT;
    if (run_once(args, standard_input, SIZE_MAX, threaded) != want) __builtin_trap();
  }
  return 0;
}
