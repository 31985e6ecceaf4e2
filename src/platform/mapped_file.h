// A window of a regular file mapped into memory, for the record reader to
// take bytes from in place rather than copy them out with read(). The
// window is reserved once, a page more than it maps, and moved along the
// file by mapping over itself; past the file's bytes it holds zeros, so a
// scan may load whole vectors past the last byte.
//
// A file cut short while it is mapped would fault (SIGBUS) at a touch of a
// page past its new end. The window is guarded (platform/signals.h): the
// fault turns the window from that page on into zeros and is noted, so
// that the reader can end the input where the file now ends, as read()
// would have. The mapping is private and writable: the reader changes a
// record in place (a carriage return, case folding), which copies that page
// for this process alone.
// Not on Windows, where a mapped file would make a writer's truncation fail:
// there every file is read (mapped_file_windows.cpp maps nothing).
// Tested by tests/unit/mapped_file_test.cpp and tests/e2e/shrinking_file_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/signals.h"

namespace trawl {

// The size of the regular file open on `fd` now; none when it can't be
// looked at.
[[nodiscard]] std::optional<std::uint64_t> mapped_file_size(int fd);

class FileWindow {
 public:
  // Reserves `span` bytes (rounded up to pages) and a page more; valid() is
  // false when that, or a guard for it, could not be had.
  explicit FileWindow(std::size_t span);
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  [[nodiscard]] bool valid() const { return base_ != nullptr; }
  // The bytes the window maps at most.
  [[nodiscard]] std::size_t span() const { return span_; }
  // Maps `length` bytes of `fd` from `offset` (a multiple of offset_unit(),
  // `length` no more than span()); zeros after them. False on failure, the
  // window then holding nothing.
  bool map(int fd, std::uint64_t offset, std::size_t length);
  // Lets go of the file: the window holds zeros.
  void clear();
  [[nodiscard]] char* data() const { return base_; }
  [[nodiscard]] std::uint64_t offset() const { return offset_; }
  [[nodiscard]] std::size_t length() const { return length_; }
  // The first byte (from data()) lost to a fault since the last map();
  // SIZE_MAX when none was.
  [[nodiscard]] std::size_t lost_from() const {
    // Stored by the handler on this thread, between two of its instructions.
    std::atomic_signal_fence(std::memory_order_acquire);
    return lost_ == nullptr ? SIZE_MAX : lost_->load(std::memory_order_relaxed);
  }
  // The word lost_from() reads, for a reader that asks often.
  [[nodiscard]] const std::atomic<std::size_t>* lost_word() const { return lost_; }
  // The byte the fault's handler puts a line feed back to (see
  // keep_line_end in platform/signals.h).
  void keep_line_end(char* line_end);

  // What a mapping's file offset must be a multiple of: the page.
  [[nodiscard]] static std::uint64_t offset_unit();

 private:
  char* base_ = nullptr;
  std::size_t span_ = 0;
  std::size_t reserved_ = 0;
  WindowSlot* slot_ = nullptr;
  const std::atomic<std::size_t>* lost_ = nullptr;
  std::uint64_t offset_ = 0;
  std::size_t length_ = 0;
};

}  // namespace trawl
