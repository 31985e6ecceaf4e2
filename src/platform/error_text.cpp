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
  const char* const text = text_of(::strerror_r(error, room, sizeof room), room);
  if (text == nullptr) return {};
  return text;
}

}  // namespace trawl
