#include "testing/streams.h"

#include <algorithm>
#include <cstring>

namespace trawl {

std::ptrdiff_t MemoryInput::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, bytes_.size()});
  if (n != 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace trawl
