// A command line as the console runtime of Windows cuts it into arguments,
// with what the runtime drops and a program that expands wildcards itself
// must know: whether any part of an argument was typed inside double
// quotes (a quoted `"*.txt"` is one name, kept as typed). The cut is plain
// text work, so it is built and tested on every system; only the Windows
// half of the platform gives it a real command line (arguments_windows.cpp).
// Tested by tests/unit/windows_names_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trawl {

struct TypedArgument {
  std::wstring text;
  bool quoted = false;  // some part of it was inside double quotes
};

// `line` cut as the runtime cuts it: the program's name first, up to the
// first blank or tab outside quotes, where backslashes are only text; then
// each argument, where 2n backslashes before a quote are n of them and the
// quote opens or closes a quoted part, 2n+1 are n and a quote of the text,
// a pair of quotes inside a quoted part is one quote of the text, and
// backslashes before anything else are themselves.
[[nodiscard]] std::vector<TypedArgument> split_command_line(std::wstring_view line);

// Whether the last part of `name` (after its last `\`, `/` or drive colon)
// holds `*` or `?`: a name that the program, not the shell, expands.
[[nodiscard]] bool names_by_wildcard(std::string_view name);

// The part of `name` up to and with its last `\`, `/` or drive colon: what
// each name a wildcard stands for is written after, as it was typed.
[[nodiscard]] std::string_view directory_part(std::string_view name);

}  // namespace trawl
