/*
 * Reserves one range of anonymous memory, registers it with the fault guard, and then moves file
 * contents through it by mapping over the same addresses. The base address therefore stays fixed
 * for the window's life. map() does not check that the reservation succeeded, so valid() must hold
 * before it is called.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"

namespace trawl {
namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long got = ::sysconf(_SC_PAGESIZE);
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{4096};
  }();
  return size;
}

// With 4096-byte pages, 1 becomes 4096, 4096 stays as it is, and 0 stays 0.
std::size_t round_to_page(std::size_t bytes) { return (bytes + page_size() - 1) / page_size() * page_size(); }

// MAP_FIXED replaces what is mapped there without giving up the addresses; mmap refuses a zero
// length, hence the early return.
bool zeros_at(char* at, std::size_t size) {
  if (size == 0) return true;
  return ::mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

}  // namespace

std::uint64_t FileWindow::offset_unit() { return page_size(); }

void FileWindow::clear() {
  if (base_ == nullptr || length_ == 0) return;
  window_remapped(slot_);
  length_ = 0;
  (void)zeros_at(base_, reserved_);
}

// span_ must stay declared before reserved_, whose initializer reads it.
FileWindow::FileWindow(std::size_t span) : span_(round_to_page(span)), reserved_(span_ + page_size()) {
  void* const at = ::mmap(nullptr, reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return;
  slot_ = guard_window(static_cast<char*>(at), reserved_);
  if (slot_ == nullptr) {
    ::munmap(at, reserved_);
    return;
  }
  base_ = static_cast<char*>(at);
  lost_ = &window_lost_from(slot_);
}

std::optional<std::uint64_t> mapped_file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

FileWindow::~FileWindow() {
  if (base_ == nullptr) return;
  // The guard goes first, since unmapped addresses may be reused by another mapping.
  unguard_window(slot_);
  ::munmap(base_, reserved_);
}

bool FileWindow::map(int fd, std::uint64_t offset, std::size_t length) {
  window_remapped(slot_);
  offset_ = offset;
  // Stays 0 unless both mappings below succeed.
  length_ = 0;
  const std::size_t mapped = round_to_page(length);
  // PERF: measured against MADV_SEQUENTIAL, MADV_POPULATE_READ, a mapping
  // read-only and MAP_POPULATE (which copies every page of a writable
  // private mapping): none did better than the faults alone.
  if (mapped != 0 && (::mmap(base_, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                             static_cast<off_t>(offset)) == MAP_FAILED)) {
    zeros_at(base_, reserved_);
    return false;
  }
  // What the last mapping held past this one's end becomes zeros again.
  if (!zeros_at(base_ + mapped, reserved_ - mapped)) return false;
  // The length asked for, not the rounded one: 5000 bytes map two 4096-byte pages, yet length()
  // gives 5000.
  length_ = length;
  return true;
}

void FileWindow::keep_line_end(char* line_end) { trawl::keep_line_end(slot_, line_end); }

}  // namespace trawl
