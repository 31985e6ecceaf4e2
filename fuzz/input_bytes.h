// The fuzzer's input, taken apart from the front: a few header bytes, then
// fields. Seeds stay readable this way (a header byte or two and plain text),
// and a mutation of the text leaves the header alone. Bytes missing at the
// end read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trawl::fuzzing {

class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  [[nodiscard]] std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A value from `low` to `high` out of two bytes, high byte first.
  [[nodiscard]] std::size_t in_range(std::size_t low, std::size_t high) {
    const std::size_t word = std::size_t{byte()} << 8;
    return low + (word | byte()) % (high - low + 1);
  }
  // The bytes up to the next zero byte (which is taken and dropped), or all
  // that are left.
  [[nodiscard]] std::string_view field() {
    const std::size_t end = rest_.find('\0');
    const std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return text;
  }
  // The next `n` bytes, or all that are left.
  [[nodiscard]] std::string_view take(std::size_t n) {
    const std::string_view text = rest_.substr(0, n);
    rest_.remove_prefix(text.size());
    return text;
  }
  [[nodiscard]] std::size_t left() const { return rest_.size(); }
  [[nodiscard]] std::string_view rest() {
    const std::string_view text = rest_;
    rest_ = {};
    return text;
  }

 private:
  std::string_view rest_;
};

}  // namespace trawl::fuzzing
