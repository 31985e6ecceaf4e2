#include "platform/record_reader.h"

#include "platform/bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TRAWL_HAVE_AVX2_MARKS 1
#endif

namespace trawl {
namespace {

// Where a record ends, the one statement of it: `lf` is the offset of the
// first line feed from the record's start. The record ends after that line
// feed when it lies within the record's characters, or right past them with
// a carriage return before it, which is dropped; otherwise the record is
// RECORD_CHARS characters and the line goes on in the next.
[[nodiscard]] inline bool ends_at_line_feed(const char* start, std::size_t lf) {
  return lf < RECORD_CHARS || (lf == RECORD_CHARS && start[RECORD_CHARS - 1] == '\r');
}

// The records of one line of the raw bytes [line, lf), lf its line feed.
std::uint64_t line_records(const char* line, const char* lf) {
  std::uint64_t records = 1;
  for (; !ends_at_line_feed(line, static_cast<std::size_t>(lf - line)); line += RECORD_CHARS) ++records;
  return records;
}

// The line feeds among the 64 bytes at `p`, one bit each.
inline std::uint64_t line_feed_bits(const char* p) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
            << (16 * i);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= std::uint64_t{p[i] == '\n'} << i;
  return bits;
#endif
}

// Bytes the buffer holds past its capacity, so that a scan may load whole
// 16-byte chunks past the last byte read (they are masked off).
constexpr std::size_t SCAN_SLACK = 16;

// How far next() looks for 0x1A at once in bytes not yet looked at.
constexpr std::size_t TEXT_END_LOOK_AHEAD = 2048;

struct Marks {
  std::size_t lf;    // the first line feed, or n
  std::size_t zero;  // the first zero byte before it, or n
};

// The first line feed and the first zero byte among the `n` bytes at `p`;
// `p` may be read up to SCAN_SLACK bytes past them.
inline Marks find_marks(const char* p, std::size_t n) {
  Marks marks{n, n};
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned lf_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    unsigned zero_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (n - i < 16) {
      const unsigned inside = (1u << (n - i)) - 1;
      lf_bits &= inside;
      zero_bits &= inside;
    }
    if (zero_bits != 0 && marks.zero == n) marks.zero = i + static_cast<std::size_t>(std::countr_zero(zero_bits));
    if (lf_bits != 0) {
      marks.lf = i + static_cast<std::size_t>(std::countr_zero(lf_bits));
      break;
    }
  }
#else
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\0' && marks.zero == n) marks.zero = i;
    if (p[i] == '\n') {
      marks.lf = i;
      break;
    }
  }
#endif
  if (marks.zero > marks.lf) marks.zero = n;
  return marks;
}

#if defined(TRAWL_HAVE_AVX2_MARKS)
const bool HAVE_AVX2 = __builtin_cpu_supports("avx2");

// find_marks for a whole RECORD_SIZE window, with no branch on where the
// line feed is: records are short, and a loop that stops at the line feed
// mispredicts its end at about every record.
__attribute__((target("avx2"))) Marks find_marks_in_window(const char* p) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t lf_bits[2];
  std::uint64_t zero_bits[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * half));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * half + 32));
    lf_bits[half] = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf))) |
                    (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)))} << 32);
    zero_bits[half] =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero))) |
        (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)))} << 32);
  }
  Marks marks{RECORD_SIZE, RECORD_SIZE};
  std::size_t zero_at;
  if (lf_bits[0] != 0) {
    marks.lf = static_cast<std::size_t>(std::countr_zero(lf_bits[0]));
  } else if (lf_bits[1] != 0) {
    marks.lf = 64 + static_cast<std::size_t>(std::countr_zero(lf_bits[1]));
  }
  if (zero_bits[0] != 0) {
    zero_at = static_cast<std::size_t>(std::countr_zero(zero_bits[0]));
  } else if (zero_bits[1] != 0) {
    zero_at = 64 + static_cast<std::size_t>(std::countr_zero(zero_bits[1]));
  } else {
    return marks;
  }
  if (zero_at < marks.lf) marks.zero = zero_at;
  return marks;
}
#endif

}  // namespace

std::uint64_t count_records(const char* begin, const char* end) {
  // A line of fewer than RECORD_CHARS characters is one record, so the count
  // is the number of line feeds, but for the lines that are longer: those
  // are counted piece by piece. Lines are found 64 bytes at a time; within a
  // chunk two line feeds are less than a record apart, so only the gap
  // before a chunk's first line feed can be a long line.
  std::uint64_t records = 0;
  const char* line = begin;  // start of the line not yet counted
  const char* p = begin;
  for (; end - p >= 64; p += 64) {
    const std::uint64_t bits = line_feed_bits(p);
    if (bits == 0) continue;
    records += static_cast<std::uint64_t>(std::popcount(bits));
    const char* const first = p + std::countr_zero(bits);
    if (static_cast<std::size_t>(first - line) >= RECORD_CHARS) records += line_records(line, first) - 1;
    line = p + (63 - std::countl_zero(bits)) + 1;
  }
  for (; p < end; ++p) {
    if (*p == '\n') {
      records += line_records(line, p);
      line = p + 1;
    }
  }
  return records;
}

RecordReader::RecordReader(InputStream& input, std::size_t block_size)
    : input_(&input),
      line_end_left_(input.leave_line_end()),
      block_size_(block_size == 0 ? 1 : block_size),
      capacity_(block_size_ + RECORD_SIZE),
      // Not zeroed: a short input touches only the pages it fills. The bytes
      // a scan may load past the end are zeroed as the end moves.
      buffer_(new char[capacity_ + SCAN_SLACK]) {
  std::memset(buffer_.get(), 0, SCAN_SLACK);
}

void RecordReader::restart(InputStream& input) {
  input_ = &input;
  line_end_left_ = input.leave_line_end();
  handed_ = 0;
  wait_ = nullptr;
  pos_ = end_ = seen_end_ = lines_start_ = lf_free_end_ = 0;
  at_end_ = text_ended_ = stopped_ = false;
  error_ = 0;
  std::memset(buffer_.get(), 0, SCAN_SLACK);
}

void RecordReader::compact() {
  if (pos_ == 0) return;
  const bool line_free = lf_free_end_ == end_;
  std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
  end_ -= pos_;
  std::memset(buffer_.get() + end_, 0, SCAN_SLACK);
  lines_start_ = lines_start_ > pos_ ? lines_start_ - pos_ : 0;
  seen_end_ = seen_end_ > pos_ ? seen_end_ - pos_ : 0;
  lf_free_end_ = line_free ? end_ : 0;
  pos_ = 0;
}

bool RecordReader::read_some() {
  if (at_end_ || end_ == capacity_) return false;
  char* const dest = buffer_.get() + end_;
  const std::size_t room = capacity_ - end_;
  // Every read goes through here, for records and for stretches alike.
  if (wait_ != nullptr && wait_->holds_back() && input_->would_wait()) wait_->before_wait();
  const std::ptrdiff_t got = input_->read(dest, room < block_size_ ? room : block_size_);
  if (got == READ_STOPPED) {
    // The input ends at the position. The bytes at hand go: a read comes
    // for them only when they hold no whole line, so what came out is whole
    // lines (but for the pieces of one longer than the buffer).
    stopped_ = true;
    at_end_ = true;
    end_ = seen_end_ = pos_;
    lf_free_end_ = 0;
    std::memset(buffer_.get() + end_, 0, SCAN_SLACK);
    return false;
  }
  if (got <= 0) {
    if (got < 0) error_ = input_->error() != 0 ? input_->error() : -1;
    at_end_ = true;
    return false;
  }
  const std::size_t before = end_;
  end_ += static_cast<std::size_t>(got);
  handed_ += static_cast<std::uint64_t>(got);
  if (line_end_left_) cut_at_line_end(before);
  std::memset(buffer_.get() + end_, 0, SCAN_SLACK);
  return true;
}

void RecordReader::cut_at_line_end(std::size_t before) {
  const std::uint64_t from = input_->line_end_from();
  if (handed_ <= from) return;
  // Where the input's line end may be among the bytes just read.
  const std::uint64_t back = handed_ - from;
  const std::size_t look = back < end_ - before ? end_ - static_cast<std::size_t>(back) : before;
  if (const void* lf = std::memchr(buffer_.get() + look, '\n', end_ - look)) {
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
    handed_ -= end_ - cut;
    end_ = cut;
    at_end_ = true;
    input_->line_end_looked(handed_, true);
    return;
  }
  input_->line_end_looked(handed_, false);
  // PERF: the bytes just looked at need no look for lines (lines() and
  // pass_inside_line() inside a line longer than the buffer).
  if (look == before && (lf_free_end_ == before || pos_ == before)) lf_free_end_ = end_;
}

std::size_t first_stop(const char* p, std::size_t length, bool text_end_too) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // PERF: 64 bytes a step, both bytes in one test; stops are rare.
  const __m128i zero = _mm_setzero_si128();
  const __m128i end = _mm_set1_epi8(text_end_too ? TEXT_END : 0);
  const auto stops = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, end));
  };
  for (; i + 64 <= length; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(stops(i), stops(i + 16)), _mm_or_si128(stops(i + 32), stops(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= length; i += 16) {
    if (const int bits = _mm_movemask_epi8(stops(i)); bits != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(bits)));
    }
  }
  // The last bytes as the 16 that end them: those looked at already hold
  // no stop, so the first bit set is the first stop.
  if (i < length && length >= 16) {
    const std::size_t last = length - 16;
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(stops(last)));
    return bits != 0 ? last + static_cast<std::size_t>(std::countr_zero(bits)) : length;
  }
#endif
  for (; i < length; ++i) {
    if (p[i] == '\0' || (text_end_too && p[i] == TEXT_END)) return i;
  }
  return length;
}

void RecordReader::see_text_end(std::size_t upto) {
  if (upto <= seen_end_) return;
  if (const void* stop = std::memchr(buffer_.get() + seen_end_, TEXT_END, upto - seen_end_)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.get());
    at_end_ = true;
    text_ended_ = true;
    // The bytes from the 0x1A on stay as they were read: a stretch handed
    // out before holds them still, and a search of it stops at the 0x1A.
    seen_end_ = end_;
    return;
  }
  seen_end_ = upto;
}

bool RecordReader::decided() const {
  if (at_end_) return true;
  const std::size_t avail = end_ - pos_;
  if (avail >= RECORD_SIZE) return true;
  const char* const start = buffer_.get() + pos_;
  if (std::memchr(start, '\n', avail) != nullptr) return true;
  // RECORD_CHARS characters without a line feed make a record, unless the
  // last is a carriage return that a line feed may follow.
  return avail == RECORD_CHARS && start[RECORD_CHARS - 1] != '\r';
}

std::optional<std::span<char>> RecordReader::next() {
  if (!decided()) {
    compact();
    // Each read only once the bytes before it are known to hold no 0x1A,
    // so that nothing past one is read.
    for (see_text_end(end_); !decided(); see_text_end(end_)) read_some();
  }
  // Inside a stretch a block search took before it was looked at for 0x1A,
  // the record's bytes are looked at first (the per-record loop's are always
  // seen already). PERF: some way ahead, so that the named lines of a dense
  // stretch cost at most one more pass over it, not a call each.
  if (pos_ + RECORD_SIZE > seen_end_ && seen_end_ < end_) [[unlikely]] {
    see_text_end(std::min(end_, pos_ + TEXT_END_LOOK_AHEAD));
  }
  const std::size_t avail = end_ - pos_;
  if (avail == 0) return std::nullopt;

  char* const start = buffer_.get() + pos_;
  std::size_t length;    // characters in the record
  std::size_t consumed;  // raw bytes it takes up
  const std::size_t scan = avail < RECORD_SIZE ? avail : RECORD_SIZE;
#if defined(TRAWL_HAVE_AVX2_MARKS)
  const Marks marks = HAVE_AVX2 && scan == RECORD_SIZE ? find_marks_in_window(start) : find_marks(start, scan);
#else
  const Marks marks = find_marks(start, scan);
#endif
  if (marks.lf < scan && ends_at_line_feed(start, marks.lf)) {
    const std::size_t at = marks.lf;
    consumed = at + 1;
    if (at > 0 && start[at - 1] == '\r') {
      start[at - 1] = '\n';
      length = at;
    } else {
      length = at + 1;
    }
  } else {
    length = avail < RECORD_CHARS ? avail : RECORD_CHARS;
    consumed = length;
    // A carriage return that is the last byte of the input is dropped.
    if (at_end_ && consumed == avail && start[length - 1] == '\r') {
      --length;
      if (length == 0) {
        pos_ = end_;
        return std::nullopt;
      }
    }
  }
  if (marks.zero < length) length = marks.zero;
  pos_ += consumed;
  return std::span<char>(start, length);
}

std::span<const char> RecordReader::lines(TextEnd text_end) {
  const bool seen = text_end == TextEnd::SEEN;
  if (seen) see_text_end(end_);
  const char* last = nullptr;
  // PERF: inside a line longer than the buffer this is asked once a record;
  // the bytes already seen to hold no line feed are not looked at again.
  if (end_ > pos_ && lf_free_end_ != end_) {
    last = find_last_byte(buffer_.get() + pos_, end_ - pos_, '\n');
    if (last == nullptr) lf_free_end_ = end_;
  }
  // Read on when no whole line is held, unless the buffer is mostly taken by
  // the start of one long line: next() cuts records from that first, so a
  // line of any length costs no more than one move of the buffer per half.
  // What is held without a whole line is looked at for 0x1A before any
  // read (nothing past one is read), and so before next() and
  // pass_inside_line() take it on.
  if (last == nullptr) see_text_end(end_);
  if (last == nullptr && !at_end_ && end_ - pos_ <= capacity_ / 2) {
    compact();
    while (read_some()) {
      if (seen) see_text_end(end_);
      last = lf_free_end_ == end_ ? nullptr : find_last_byte(buffer_.get() + pos_, end_ - pos_, '\n');
      if (last != nullptr) break;
      lf_free_end_ = end_;
      see_text_end(end_);
    }
  }
  lines_start_ = pos_;
  if (last == nullptr) return {};
  return {buffer_.get() + pos_, static_cast<std::size_t>(last + 1 - (buffer_.get() + pos_))};
}

std::uint64_t RecordReader::pass(std::size_t offset, bool count) {
  const char* const from = buffer_.get() + pos_;
  pos_ += offset;
  // Lines passed over hold no 0x1A: the reader looked at them, or whoever
  // took them with TextEnd::UNSEEN did.
  if (pos_ > seen_end_) seen_end_ = pos_;
  return count ? count_records(from, from + offset) : 0;
}

std::uint64_t RecordReader::pass_inside_line() {
  // Only where lines() has seen no line feed from the position to the end:
  // each piece then ends at RECORD_CHARS characters, and the byte after a
  // piece, not a line feed, keeps a carriage return at its end in it.
  see_text_end(end_);
  if (lf_free_end_ != end_ || end_ - pos_ <= RECORD_CHARS) return 0;
  const std::size_t pieces = (end_ - pos_ - 1) / RECORD_CHARS;
  pos_ += pieces * RECORD_CHARS;
  return pieces;
}

}  // namespace trawl
