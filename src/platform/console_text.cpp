#include "platform/console_text.h"

namespace trawl {

void ConsoleText::alone(unsigned char byte, std::u16string& out) const {
  out += byte < 0x80 ? static_cast<char16_t>(byte) : high_[byte - 0x80];
}

void ConsoleText::give_up_pending(std::u16string& out) {
  for (std::uint8_t i = 0; i < held_; ++i) alone(pending_[i], out);
  held_ = 0;
}

void ConsoleText::turn(std::string_view bytes, std::u16string& out) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (held_ != 0) {
      const bool fits = held_ == 1 ? byte >= second_low_ && byte <= second_high_ : byte >= 0x80 && byte <= 0xBF;
      if (fits && held_ + 1 == length_) {
        char32_t point = pending_[0] & (0x7F >> length_);
        for (std::uint8_t i = 1; i < held_; ++i) point = (point << 6) | (pending_[i] & 0x3F);
        point = (point << 6) | (byte & 0x3F);
        held_ = 0;
        if (point < 0x10000) {
          out += static_cast<char16_t>(point);
        } else {
          out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
        continue;
      }
      if (fits) {
        pending_[held_++] = byte;
        continue;
      }
      // Not this sequence: what it held shows byte by byte, and this byte
      // may begin one of its own.
      give_up_pending(out);
    }
    second_low_ = 0x80;
    second_high_ = 0xBF;
    if (byte < 0x80) {
      out += static_cast<char16_t>(byte);
      continue;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      length_ = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length_ = 3;
      if (byte == 0xE0) second_low_ = 0xA0;
      if (byte == 0xED) second_high_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length_ = 4;
      if (byte == 0xF0) second_low_ = 0x90;
      if (byte == 0xF4) second_high_ = 0x8F;
    } else {
      alone(byte, out);
      continue;
    }
    pending_[0] = byte;
    held_ = 1;
  }
}

}  // namespace trawl
