/*
 * Translates between Windows conventions and those of the layers above: error codes to errno
 * values, and text between UTF-8 and UTF-16. Each text conversion calls the system twice, first to
 * measure and then to fill a string of exactly that length. Failures come back as empty strings,
 * so a caller can't tell them from an empty input. system_name() builds on wide_name() and adds
 * the full path, from which long_name_form() makes the result.
 */
#include "platform/win32.h"

#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/long_names.h"

namespace trawl {

int errno_of_system_error(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_DIRECTORY:
    case ERROR_INVALID_FUNCTION: return EISDIR;
    case ERROR_OPERATION_ABORTED: return EINTR;
    // Any code not listed is told as a plain I/O error.
    default: return EIO;
  }
}

namespace {

// `ok` tells a failed conversion from an empty text, as both return an empty string.
std::wstring wide_in(UINT code_page, DWORD flags, std::string_view text, bool& ok) {
  ok = true;
  if (text.empty()) return {};
  // The system call takes its length as an int, so a longer text is refused before the cast.
  if (text.size() > INT_MAX) {
    ok = false;
    return {};
  }
  const int size = static_cast<int>(text.size());
  // Given an explicit size, the call counts no terminating null, so `length` is just the text's.
  const int length = ::MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) {
    ok = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

std::wstring wide_name(std::string_view name) {
  bool ok = false;
  std::wstring wide = wide_in(CP_UTF8, MB_ERR_INVALID_CHARS, name, ok);
  if (!ok) wide.clear();
  return wide;
}

std::wstring system_name(std::string_view name) {
  const std::wstring wide = wide_name(name);
  if (wide.empty()) return wide;
  // The size with its null, then the path without it; a path that grew
  // meanwhile (another thread's change of directory) is asked again.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // When the full path can't be had, the name goes back as it was converted.
    if (got == 0) return wide;
    // For a path of 300 characters the first call, with room for 260, returns 301; the second,
    // with room for 301, returns 300, and the string is trimmed to that.
    if (got < full.size()) {
      full.resize(got);
      break;
    }
    full.resize(got);
  }
  return long_name_form(wide, full);
}

std::string utf8_of(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // With flags 0 a lone surrogate is replaced and doesn't fail the whole conversion.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace trawl
