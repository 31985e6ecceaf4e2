// The record rules applied one byte at a time, as the oracle of the record
// reader: text mode first (0x1A ends the input for good; a carriage return is
// dropped when the raw byte after it is a line feed or the input ends there,
// and kept otherwise), then records cut after a line feed (kept), at
// RECORD_CHARS characters, or at the end of the input.
// Used by tests/unit/record_reader_test.cpp and fuzz/record_reader_fuzz.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trawl::testing {

// The records of `input` as cut, whole: a zero byte inside one is kept.
[[nodiscard]] std::vector<std::string> model_records(std::string_view input);

// The records as the reader hands them out: each text ends at its first zero
// byte.
[[nodiscard]] std::vector<std::string> model_record_texts(std::string_view input);

}  // namespace trawl::testing
