// On Windows no file is mapped: a mapped file would make a writer's
// truncation of it fail (a log rotator's), so every file is read.
#include "platform/mapped_file.h"

#include <cstddef>

namespace trawl {

std::optional<std::uint64_t> mapped_file_size(int) { return std::nullopt; }

std::uint64_t FileWindow::offset_unit() { return 65536; }

FileWindow::FileWindow(std::size_t) {}

FileWindow::~FileWindow() = default;

bool FileWindow::map(int, std::uint64_t, std::size_t) { return false; }

void FileWindow::clear() {}

void FileWindow::keep_line_end(char*) {}

}  // namespace trawl
