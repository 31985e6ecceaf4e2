// Output shown on a Windows console goes through the wide API: the
// program's bytes are UTF-8 text, and a console shows text in its own code
// page otherwise. This turns them into UTF-16 a write at a time. A byte
// that is no part of UTF-8 (a file's bytes in some other encoding) is shown
// as the console's code page shows it alone, as it was before; a sequence
// that a write cut off waits for the rest from the next write, so that
// where Output breaks its writes never shows. Plain text work, built and
// tested on every system; fd_output_windows.cpp gives it the console.
// Tested by tests/unit/windows_names_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trawl {

class ConsoleText {
 public:
  // How the console shows each byte from 0x80 up alone (bytes below it are
  // ASCII in every console code page).
  using HighBytes = std::array<char16_t, 128>;
  explicit ConsoleText(const HighBytes& high_bytes) : high_(high_bytes) {}

  // Appends `bytes` to `out` as UTF-16, but for the start of a sequence
  // they end in the middle of, which waits for the next call.
  void turn(std::string_view bytes, std::u16string& out);

 private:
  void alone(unsigned char byte, std::u16string& out) const;
  void give_up_pending(std::u16string& out);

  HighBytes high_;
  // The sequence begun: its bytes so far, how many it takes, the range of
  // its second byte (which rules out the long forms and the surrogates).
  std::array<unsigned char, 3> pending_{};
  std::uint8_t held_ = 0;
  std::uint8_t length_ = 0;
  unsigned char second_low_ = 0x80;
  unsigned char second_high_ = 0xBF;
};

}  // namespace trawl
