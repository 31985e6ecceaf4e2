/*
 * Serves reads out of memory, with 0 for the end of the input. PipeInput's read and would_wait
 * share next_byte to agree on where a part begins, and MemoryFile's read is read_at plus a
 * position of its own.
 */
#include "testing/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace trawl {

std::ptrdiff_t MemoryInput::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, bytes_.size()});
  // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
  if (n != 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

// Moves nothing, so asking would_wait() is free of effects. With parts "ab", "" and "c" and "ab"
// used up, it gives part 2, byte 0.
std::pair<std::size_t, std::size_t> PipeInput::next_byte() const {
  std::size_t part = part_;
  std::size_t at = at_;
  while (part < parts_.size() && at == parts_[part].size()) {
    ++part;
    at = 0;
  }
  return {part, at};
}

bool PipeInput::would_wait() const {
  ++asked;
  const auto [part, at] = next_byte();
  return waits_ && part > 0 && part < parts_.size() && at == 0;
}

std::ptrdiff_t PipeInput::read(char* buffer, std::size_t size) {
  std::tie(part_, at_) = next_byte();
  if (part_ == parts_.size()) return 0;
  if (part_ > 0 && at_ == 0) seen.push_back(watched_);
  const std::size_t n = std::min({size, chunk_, parts_[part_].size() - at_});
  std::memcpy(buffer, parts_[part_].data() + at_, n);
  at_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t MemoryFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) const {
  // Tested before the end of the file. With 10 bytes failing from 4 until 6, 8 bytes asked at 0
  // give 4, a read at 4 fails, and one at 6 gives the last 4.
  if (offset >= fail_at_ && offset < fail_until_) return -EIO;
  if (offset >= bytes_.size()) return 0;
  const std::uint64_t end =
      std::min<std::uint64_t>({offset + size, bytes_.size(), offset < fail_at_ ? fail_at_ : UINT64_MAX});
  std::memcpy(buffer, bytes_.data() + offset, end - offset);
  return static_cast<std::ptrdiff_t>(end - offset);
}

std::ptrdiff_t MemoryFile::read(char* buffer, std::size_t size) {
  const std::ptrdiff_t got = read_at(buffer, size, pos_);
  if (got < 0) {
    // The position stays put, so reading again meets the same failure.
    error_ = static_cast<int>(-got);
    return -1;
  }
  pos_ += static_cast<std::uint64_t>(got);
  return got;
}

}  // namespace trawl
