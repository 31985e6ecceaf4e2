// The program's arguments as the bytes the layers above read: on POSIX the
// argument vector as it came; on Windows the wide command line, each
// argument in UTF-8, so that a file name in any script opens (input.h
// turns it back into UTF-16 for the system) and is written back as it was
// typed, while the expression and option word are bytes like any other.
// Tested by the end-to-end cases and tests/e2e/windows_names_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace trawl {

class Arguments {
 public:
  // `argc` and `argv` are main()'s, which must outlive this value.
  Arguments(int argc, char** argv);
  [[nodiscard]] int count() const { return static_cast<int>(pointers_.size()); }
  // count() arguments; no null pointer after them.
  [[nodiscard]] const char* const* values() const { return pointers_.data(); }

 private:
  std::vector<std::string> owned_;
  std::vector<const char*> pointers_;
};

}  // namespace trawl
