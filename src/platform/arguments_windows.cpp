// The C runtime's argv is the command line in the ANSI code page, where a
// name in another script has already become question marks; the wide
// command line, cut by the system's own rules (those the runtime follows),
// has every character.
#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32.h"

namespace trawl {

Arguments::Arguments(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
  if (wide != nullptr && wide_count == argc) {
    owned_.reserve(static_cast<std::size_t>(wide_count));
    for (int i = 0; i < wide_count; ++i) owned_.push_back(utf8_of(wide[i]));
    for (const std::string& argument : owned_) pointers_.push_back(argument.c_str());
  } else {
    // Cut differently from the runtime's argv (or not at all): the bytes
    // the runtime gave are the arguments, in the ANSI code page.
    pointers_.assign(argv, argv + argc);
  }
  if (wide != nullptr) ::LocalFree(wide);
}

}  // namespace trawl
