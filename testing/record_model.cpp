/*
 * Filters the whole input into text-mode characters first and cuts the result into records
 * afterwards, so a dropped carriage return does not count towards RECORD_CHARS.
 */
#include "testing/record_model.h"

#include <algorithm>

#include "platform/record_reader.h"

namespace trawl::testing {

std::vector<std::string> model_records(std::string_view input) {
  const std::size_t end = std::min(input.find(TEXT_END), input.size());
  std::string chars;
  for (std::size_t i = 0; i < end; ++i) {
    // The byte looked at is the raw next one: "a\r\r\n" keeps its first carriage return and drops
    // the second, giving "a\r\n".
    if (input[i] == '\r' && (i + 1 == end || input[i + 1] == '\n')) continue;
    chars.push_back(input[i]);
  }
  std::vector<std::string> records;
  std::string record;
  for (const char c : chars) {
    record.push_back(c);
    if (c == '\n' || record.size() == RECORD_CHARS) {
      records.push_back(record);
      record.clear();
    }
  }
  if (!record.empty()) records.push_back(record);
  return records;
}

std::vector<std::string> model_record_texts(std::string_view input) {
  std::vector<std::string> records = model_records(input);
  for (std::string& text : records) text.resize(std::min(text.find('\0'), text.size()));
  return records;
}

}  // namespace trawl::testing
