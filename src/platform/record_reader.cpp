#include "platform/record_reader.h"

#include <bit>
#include <cstring>

namespace trawl {

RecordReader::RecordReader(InputStream& input, std::size_t block_size)
    : input_(input),
      block_size_(block_size == 0 ? 1 : block_size),
      buffer_(std::make_unique<char[]>(RECORD_SIZE + block_size_)) {}

void RecordReader::fill() {
  if (pos_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // The buffer holds fewer than RECORD_SIZE bytes here, so a whole block fits.
  while (!at_end_ && end_ < RECORD_SIZE) {
    char* dest = buffer_.get() + end_;
    const std::ptrdiff_t got = input_.read(dest, block_size_);
    if (got <= 0) {
      if (got < 0) error_ = input_.error() != 0 ? input_.error() : -1;
      at_end_ = true;
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    if (const void* stop = std::memchr(dest, TEXT_END, n)) {
      end_ += static_cast<std::size_t>(static_cast<const char*>(stop) - dest);
      at_end_ = true;
      break;
    }
    end_ += n;
  }
  // One scan per block instead of one per record: records are short.
  const void* zero = std::memchr(buffer_.get(), '\0', end_);
  next_zero_ = zero == nullptr ? end_ : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer_.get());
}

std::optional<std::span<char>> RecordReader::next() {
  if (end_ - pos_ < RECORD_SIZE && !at_end_) fill();
  const std::size_t avail = end_ - pos_;
  if (avail == 0) return std::nullopt;

  char* const start = buffer_.get() + pos_;
  std::size_t length;  // characters in the record
  std::size_t consumed;  // raw bytes it takes up
  const std::size_t scan = avail < RECORD_SIZE ? avail : RECORD_SIZE;
  const auto* lf = static_cast<char*>(std::memchr(start, '\n', scan));
  if (lf != nullptr && (lf - start < static_cast<std::ptrdiff_t>(RECORD_CHARS) ||
                        start[RECORD_CHARS - 1] == '\r')) {
    // The record ends with this line feed; a carriage return right before it
    // is dropped, which may bring a line feed at the 128th byte into reach.
    const auto at = static_cast<std::size_t>(lf - start);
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
  if (next_zero_ < pos_ + length) length = next_zero_ - pos_;
  pos_ += consumed;
  if (next_zero_ < pos_) {
    const void* zero = std::memchr(buffer_.get() + pos_, '\0', end_ - pos_);
    next_zero_ = zero == nullptr ? end_ : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer_.get());
  }
  return std::span<char>(start, length);
}

std::uint64_t RecordReader::skip_before(std::span<const char> needles) {
  if (end_ - pos_ < RECORD_SIZE && !at_end_) fill();
  char* const base = buffer_.get();
  std::size_t limit = end_;
  for (const char needle : needles) {
    const void* hit = std::memchr(base + pos_, needle, limit - pos_);
    if (hit != nullptr) limit = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  }
  // Whole lines that end before the limit: a line of n characters before its
  // line feed is n / RECORD_CHARS + 1 records, except that a carriage return
  // dropped before the line feed can save the last piece (see next()).
  std::uint64_t skipped = 0;
  std::size_t line = pos_;
  const auto line_ends = [&](std::size_t at) {
    std::size_t piece = line;
    while (!(at - piece < RECORD_CHARS || (at - piece == RECORD_CHARS && base[piece + RECORD_CHARS - 1] == '\r'))) {
      piece += RECORD_CHARS;
      ++skipped;
    }
    ++skipped;
    line = at + 1;
  };
  // Eight bytes at a time: the high bit of a byte of `found` is set exactly
  // when that byte is a line feed (no carry crosses a byte).
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t LINE_FEEDS = 0x0A0A0A0A0A0A0A0Aull;
  std::size_t at = pos_;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= limit; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, base + at, 8);
      const std::uint64_t x = word ^ LINE_FEEDS;
      std::uint64_t found = ~(((x & LOW7) + LOW7) | x | LOW7);
      while (found != 0) {
        line_ends(at + static_cast<std::size_t>(std::countr_zero(found)) / 8);
        found &= found - 1;
      }
    }
  }
  for (; at < limit; ++at) {
    if (base[at] == '\n') line_ends(at);
  }
  pos_ = line;
  if (next_zero_ < pos_) {
    const void* zero = std::memchr(base + pos_, '\0', end_ - pos_);
    next_zero_ = zero == nullptr ? end_ : static_cast<std::size_t>(static_cast<const char*>(zero) - base);
  }
  return skipped;
}

}  // namespace trawl
