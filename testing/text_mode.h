// Test-only: what the program writes for a text where it runs. The program
// writes a line feed at each line end, and the platform's output layer
// sends the platform's line end for it: the line feed itself on POSIX, CR LF
// on Windows. Expected outputs are written with line feeds, as on POSIX,
// and turned here.
// Tested by tests/unit/output_test.cpp and every test that runs the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trawl::testing {

// Whether a line end goes out as CR LF.
#if defined(_WIN32)
inline constexpr bool CRLF_LINE_ENDS = true;
#else
inline constexpr bool CRLF_LINE_ENDS = false;
#endif

// `text` with each line feed as the platform writes it.
[[nodiscard]] inline std::string as_written(std::string_view text) {
  if (!CRLF_LINE_ENDS) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What the program meant by `written`, the inverse of as_written(): for
// output parsed as lines or compared with a peer's. None when `written` is
// no text as_written() gives (a line feed without its CR on Windows).
[[nodiscard]] inline std::optional<std::string> as_meant(std::string_view written) {
  if (!CRLF_LINE_ENDS) return std::string(written);
  std::string out;
  out.reserve(written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n') continue;
    if (written[i] == '\n' && (i == 0 || written[i - 1] != '\r')) return std::nullopt;
    out += written[i];
  }
  return out;
}

}  // namespace trawl::testing
