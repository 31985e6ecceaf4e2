#include "pattern/escape.h"

#include <cstring>

namespace trawl {

char decode_escape(const char*& position) {
  const char c = *position;
  if (c != '\\') {
    ++position;
    return c;
  }
  const char after = position[1];
  if (after == '\0') {
    // A backslash that ends the text stands for itself; the end is seen next.
    ++position;
    return '\\';
  }
  position += 2;
  switch (after) {
    case 'B': case 'b': return '\b';
    case 'F': case 'f': return '\f';
    case 'N': case 'n': return '\n';
    case 'R': case 'r': return '\r';
    case 'S': case 's': return ' ';
    case 'T': case 't': return '\t';
    default: return after;
  }
}

const char* fill_class(char delimiter, const char* position, ClassSet& set) {
  const char* const members = position;
  while (*position != '\0' && *position != delimiter) {
    if (*position != '-') {
      class_add(signed_byte(decode_escape(position)), set);
    } else if (position == members || position[1] == delimiter) {
      class_add('-', set);
      ++position;
    } else {
      // Range bounds are the raw bytes around the "-", never escapes. The
      // byte before was added as a member already when the range goes up.
      const int before = signed_byte(position[-1]);
      const int after = signed_byte(position[1]);
      const int low = after >= before ? before + 1 : after;
      const int high = after >= before ? after : before;
      for (int c = low; c <= high; ++c) class_add(c, set);
      position += after == '\0' ? 1 : 2;
    }
  }
  return position;
}

char* skip_past(char c, char* text) {
  char* found = std::strchr(text, c);
  return found != nullptr ? found + 1 : nullptr;
}

}  // namespace trawl
