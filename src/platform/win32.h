// What the Windows half of the platform layer shares: the system's error
// codes told as the errno values the layers above already know, and names
// between the UTF-8 the program holds and the UTF-16 the system takes.
// Only the *_windows.cpp files include it.
#pragma once

#if defined(_WIN32)

#include <string>
#include <string_view>

namespace trawl {

// The errno value that stands for the system error `code` (from
// GetLastError): a pipe whose reader has gone is EPIPE, as a write there
// is on POSIX, so the layers above end the run on it as quietly.
[[nodiscard]] int errno_of_system_error(unsigned long code);

// `name` as UTF-16 for the wide API, read in UTF-8, in which the program
// is given every name (arguments_windows.cpp). Empty when `name` is not
// UTF-8: no file has such a name.
[[nodiscard]] std::wstring wide_name(std::string_view name);

// What the wide API is handed to open `name`: wide_name(), in the verbatim
// form when its full path is too long for the plain one (long_names.h).
// Empty when `name` is not UTF-8.
[[nodiscard]] std::wstring system_name(std::string_view name);

// `text` as UTF-8; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_of(std::wstring_view text);

}  // namespace trawl

#endif
