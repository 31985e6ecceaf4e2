// Showing bytes in failure messages: every byte readable, in the escapes of
// the case files (see case_file.h). Tested by tests/e2e/case_file_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trawl::e2e {

// Bytes as a case file's quoted line would write them (without the quotes).
[[nodiscard]] std::string escape_bytes(std::string_view bytes);

// The same in double quotes, for a failure message; past `limit` bytes cut,
// with the whole size after it.
[[nodiscard]] std::string quote_bytes(std::string_view bytes, std::size_t limit = SIZE_MAX);

// A line diff of two byte texts, each line escaped, "-" for expected only,
// "+" for actual only, " " for both; unchanged lines far from a change are
// left out.
[[nodiscard]] std::string diff_texts(std::string_view expected, std::string_view actual);

}  // namespace trawl::e2e
