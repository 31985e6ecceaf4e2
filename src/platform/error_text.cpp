#include "platform/error_text.h"

#include <cstring>

namespace trawl {
namespace {

// strerror_r comes in two kinds: the one that gives an int and fills the
// buffer, and the one (glibc's with _GNU_SOURCE, which g++ defines) that
// gives the text, in the buffer or not. Whichever the library has picks its
// overload here.
[[maybe_unused]] const char* text_of(int result, const char* room) { return result == 0 ? room : nullptr; }
[[maybe_unused]] const char* text_of(const char* result, const char*) { return result; }

}  // namespace

std::string_view error_text(int error, char (&room)[ERROR_TEXT_ROOM]) {
  if (error <= 0) return {};
  room[0] = '\0';
#if defined(_WIN32)
  // The C runtime's errno values, in its own words.
  const char* const text = text_of(static_cast<int>(::strerror_s(room, sizeof room, error)), room);
#else
  const char* const text = text_of(::strerror_r(error, room, sizeof room), room);
#endif
  if (text == nullptr) return {};
  return text;
}

}  // namespace trawl
