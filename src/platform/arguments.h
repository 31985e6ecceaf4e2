// The program's arguments as the bytes the layers above read: on POSIX the
// argument vector as it came, the shell having expanded any wildcards. On
// Windows each argument in UTF-8 from the wide command line, always, so
// that the same command on the same bytes gives the same answer there as
// on POSIX; and since no shell of Windows expands a wildcard, the program
// expands those in file names itself, as users of its console expect
// (expand_names).
// Tested by tests/e2e/command_line_test.cpp, tests/e2e/names_test.cpp and
// tests/unit/windows_names_test.cpp.
#pragma once

#include <cstddef>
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

  // On Windows, each argument from `first` on (the file names) whose last
  // part holds `*` or `?`, and no part of which was typed inside double
  // quotes, becomes the regular files it matches, in order of their names
  // without case; one that matches none stays as typed. Nothing on POSIX.
  void expand_names(std::size_t first);

 private:
  int count_;
  const char* const* values_;
#if defined(_WIN32)
  std::vector<std::string> owned_;
  std::vector<bool> quoted_;
  std::vector<const char*> pointers_;
#endif
};

}  // namespace trawl
