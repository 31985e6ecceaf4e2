// Bytes shown the way a case file's quoted line writes them, and a line
// diff of two outputs in that form.
#include "testing/byte_diff.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace trawl::e2e {
namespace {

// Bytes of 0x80 and above fail this test whether char is signed (they are negative) or unsigned
// (they are past '~'), so they end up as hex escapes.
bool printable(char c) { return c >= ' ' && c <= '~'; }

// Each line keeps its newline, so a last line without one compares unequal to the same line with
// one: "a\nb" gives "a\n" and "b". Empty text gives no lines. The views point into `text`, which
// must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// Past this many line pairs the middle of a diff is shown whole, not aligned.
constexpr std::size_t DIFF_CELLS = 4'000'000;
// Unchanged lines shown around each changed one.
constexpr std::size_t DIFF_CONTEXT = 3;

}  // namespace

std::string escape_bytes(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    switch (c) {
      case '\\': text += "\\\\"; break;
      case '"': text += "\\\""; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      default:
        if (printable(c)) {
          text.push_back(c);
        } else {
          // Converted before the shift: a negative char would give a negative index into HEX. Byte
          // 0xE9 comes out as \xe9.
          const auto byte = static_cast<unsigned char>(c);
          text += "\\x";
          text.push_back(HEX[byte >> 4]);
          text.push_back(HEX[byte & 0xF]);
        }
    }
  }
  return text;
}

std::string quote_bytes(std::string_view bytes, std::size_t limit) {
  // Appended, not "\"" + ...: g++ 12 at -O3 warns wrongly about the
  // concatenation (-Wrestrict).
  std::string text = "\"";
  // The limit counts bytes before escaping, so the quoted text may be longer; substr clamps a
  // limit past the end.
  text += escape_bytes(bytes.substr(0, limit));
  text += '"';
  if (bytes.size() > limit) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

std::string diff_texts(std::string_view expected, std::string_view actual) {
  const auto want = split_lines(expected);
  const auto got = split_lines(actual);
  std::size_t head = 0;
  while (head < want.size() && head < got.size() && want[head] == got[head]) ++head;
  std::size_t tail = 0;
  // Bounded by what the head left over, so that no line counts in both. For "a\n" against "a\na\n"
  // the head is 1 and the tail 0, which leaves n = 0 and m = 1: one added line.
  while (tail < want.size() - head && tail < got.size() - head &&
         want[want.size() - 1 - tail] == got[got.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t n = want.size() - head - tail;
  const std::size_t m = got.size() - head - tail;

  // Every line with its mark, then only those near a change are shown.
  std::vector<std::pair<char, std::string_view>> lines;
  for (std::size_t i = 0; i < head; ++i) lines.emplace_back(' ', want[i]);
  if (n * m <= DIFF_CELLS) {
    // Longest common subsequence of the middle, walked from the front.
    std::vector<std::size_t> lcs((n + 1) * (m + 1), 0);
    // at(i, j) is the length of the longest common subsequence of the middles from want line i and
    // got line j on. The extra row and column stay 0, for a side that has run out.
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return lcs[i * (m + 1) + j]; };
    // Filled backwards, because each cell reads its neighbours at i + 1 and j + 1.
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        at(i, j) = want[head + i] == got[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    // A tie takes the expected line first, so a replaced line shows as "-" and then "+".
    while (i < n || j < m) {
      if (i < n && j < m && want[head + i] == got[head + j]) {
        lines.emplace_back(' ', want[head + i]);
        ++i;
        ++j;
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        lines.emplace_back('-', want[head + i++]);
      } else {
        lines.emplace_back('+', got[head + j++]);
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) lines.emplace_back('-', want[head + i]);
    for (std::size_t j = 0; j < m; ++j) lines.emplace_back('+', got[head + j]);
  }
  for (std::size_t i = want.size() - tail; i < want.size(); ++i) lines.emplace_back(' ', want[i]);

  std::vector<bool> shown(lines.size(), false);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].first == ' ') continue;
    // Tested before subtracting, since an unsigned k of 2 would wrap. A change at index 10 shows
    // indexes 7 to 13.
    const std::size_t from = k > DIFF_CONTEXT ? k - DIFF_CONTEXT : 0;
    const std::size_t to = std::min(lines.size(), k + DIFF_CONTEXT + 1);
    for (std::size_t s = from; s < to; ++s) shown[s] = true;
  }
  std::string diff;
  bool skipping = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!shown[k]) {
      // One "..." stands for a whole run of hidden lines. Equal texts that aren't empty therefore
      // give "...\n", not an empty string.
      if (!skipping) diff += "...\n";
      skipping = true;
      continue;
    }
    skipping = false;
    diff.push_back(lines[k].first);
    diff += escape_bytes(lines[k].second);
    diff.push_back('\n');
  }
  return diff;
}

}  // namespace trawl::e2e
