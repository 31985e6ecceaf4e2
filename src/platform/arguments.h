// The program's arguments as the bytes the layers above read: on POSIX the
// argument vector as it came. On Windows the wide command line, each
// argument in the ANSI code page when all its characters are in it (the
// bytes a program of bytes has always been given there, so that the
// expression and option word mean what they did) and in UTF-8 when some
// are not, so that a file name in any script still opens (input.h reads a
// name either way) and is written back as it was typed.
// Tested by the end-to-end cases and tests/e2e/names_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace trawl {

class Arguments {
 public:
  // `argc` and `argv` are main()'s, which must outlive this value. On POSIX
  // nothing is copied, so a run that can't get memory still starts.
  Arguments(int argc, char** argv);
  [[nodiscard]] int count() const { return count_; }
  // count() arguments; no null pointer after them.
  [[nodiscard]] const char* const* values() const { return values_; }

 private:
  int count_;
  const char* const* values_;
#if defined(_WIN32)
  std::vector<std::string> owned_;
  std::vector<const char*> pointers_;
#endif
};

}  // namespace trawl
