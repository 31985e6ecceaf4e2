#include "platform/record_reader.h"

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
  pos_ += consumed;
  if (const void* zero = std::memchr(start, '\0', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - start);
  }
  return std::span<char>(start, length);
}

}  // namespace trawl
