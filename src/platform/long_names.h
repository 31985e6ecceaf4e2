// The name a Windows program hands the system for a file the user named:
// a name (or its full path) past MAX_PATH goes in the verbatim form (`\\?\`
// before a drive path, `\\?\UNC\` in place of the `\\` of a share), which
// takes a path of any length on every system, whatever its settings; any
// other name goes as typed, so that short names mean just what they always
// did (devices such as NUL, the system's own trimming of trailing dots).
// Plain text work, so built and tested on every system; the Windows half
// of the platform gives it the full path (system_name in win32.h).
// Tested by tests/unit/windows_names_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trawl {

// MAX_PATH: the longest path the system takes in the plain form, with the
// null at its end.
inline constexpr std::size_t PLAIN_PATH_ROOM = 260;

// The name to open for `typed`, whose full path (as GetFullPathNameW gives
// it: absolute, `.` and `..` gone) is `full`: the verbatim form of `full`
// when either is too long for the plain form.
[[nodiscard]] std::wstring long_name_form(std::wstring_view typed, std::wstring_view full);

}  // namespace trawl
