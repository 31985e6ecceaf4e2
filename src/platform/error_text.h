// The system's own words for why an operation failed, for the messages
// that say so ("Is a directory", "No space left on device"). Each platform
// words its errors its own way; the front end only puts them after its
// message.
// Tested by the end-to-end fault cases (tests/e2e/cases/faults.cases).
#pragma once

#include <cstddef>
#include <string_view>

namespace trawl {

// Room enough for any system's words for one error.
inline constexpr std::size_t ERROR_TEXT_ROOM = 128;

// The words for the errno value `error`, in `room` (or the system's own
// storage); empty when `error` is no errno value (0 or below). Safe on any
// thread, and it takes no memory.
[[nodiscard]] std::string_view error_text(int error, char (&room)[ERROR_TEXT_ROOM]);

}  // namespace trawl
