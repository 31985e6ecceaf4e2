/*
 * Finds a fixed string by searching for its least common byte with memchr and comparing the whole
 * string around each hit. build copies the string out of the tokens and picks that byte; match
 * only reads the result.
 */
#include "match/record/literal_matcher.h"

#include <cstring>

#include "match/byte_frequency.h"

namespace trawl {

std::optional<LiteralMatcher> LiteralMatcher::build(const TemplateShape& shape) {
  if (!shape.literal || shape.literal->length > ROOM) return std::nullopt;
  LiteralMatcher m;
  m.anchored_ = shape.literal->anchored;
  for (const Token* token = shape.literal->from; m.length_ < shape.literal->length; token = token->next) {
    // EOL holds only at a line feed, so it is compared as that byte.
    m.bytes_[m.length_++] = token->type == TokenType::EOL ? '\n' : static_cast<char>(token->lchar);
  }
  // The records may be folded, where a capital stands for both cases.
  const auto common = [&m](std::size_t i) { return commonness(static_cast<unsigned char>(m.bytes_[i]), true); };
  for (std::size_t i = 1; i < m.length_; ++i) {
    if (common(i) < common(m.probe_)) m.probe_ = i;
  }
  return m;
}

bool LiteralMatcher::match(std::string_view record) const {
  if (record.empty()) return false;
  if (anchored_) return record.size() >= length_ && std::memcmp(record.data(), bytes_, length_) == 0;
  if (length_ == 0) return true;
  // Keeps the unsigned subtraction below from wrapping.
  if (record.size() < length_) return false;
  // Candidates for the probe byte lie where a whole string would still fit.
  const char* const text = record.data();
  const char* at = text + probe_;
  // With a record of 10 bytes, a string of 4 and probe_ 2, hits count from offset 2 to 8.
  const char* const last = text + (record.size() - length_) + probe_;
  while (at <= last) {
    const void* hit = std::memchr(at, bytes_[probe_], static_cast<std::size_t>(last - at) + 1);
    if (hit == nullptr) return false;
    const char* const start = static_cast<const char*>(hit) - probe_;
    if (std::memcmp(start, bytes_, length_) == 0) return true;
    // One past the hit, not past the string, since candidates may overlap.
    at = static_cast<const char*>(hit) + 1;
  }
  return false;
}

}  // namespace trawl
