// The input of input.h on Windows. Every read is ReadFile on the
// descriptor's handle, so the C runtime's text mode never sees the bytes:
// the record rules already do its work (CR before LF, 0x1A), and a file
// gives the same records here as on POSIX.
#include "platform/input.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/win32.h"

namespace trawl {
namespace {

// One ReadFile takes a DWORD of bytes; callers read far less at once.
constexpr std::size_t MOST_AT_ONCE = 1u << 30;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

DWORD read_size(std::size_t size) { return static_cast<DWORD>(size < MOST_AT_ONCE ? size : MOST_AT_ONCE); }

bool is_directory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The readings of a name the program was given: in the ANSI code page, and
// where the bytes are also UTF-8 (and not ASCII, which reads the same
// either way), in UTF-8 first. The first that names a file is the one.
template <typename Try>
bool each_reading(const std::string& name, Try&& attempt) {
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    const std::wstring utf8 = wide_name(name, true);
    if (!utf8.empty() && attempt(utf8)) return true;
  }
  return attempt(wide_name(name, false));
}

}  // namespace

FdInput::~FdInput() {
  if (owned_) ::_close(fd_);
}

std::ptrdiff_t FdInput::read(char* buffer, std::size_t size) {
  const HANDLE handle = handle_of(fd_);
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(handle, buffer, read_size(size), &got, nullptr)) return got;
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone has ended, as on POSIX.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    // A console read that Ctrl-C broke off is made again, as a read that a
    // signal broke off is.
    if (code == ERROR_OPERATION_ABORTED) continue;
    error_ = errno_of_system_error(code);
    return -1;
  }
}

// PERF: asked only while output is held back, as on POSIX. A pipe tells
// what it holds (PeekNamedPipe); a console input is signalled when it has
// events, some of which (a key let go) a read passes over, so a signalled
// console may still wait: it is then taken not to, and its output (to the
// console, flushed at each line) holds nothing back anyway.
bool FdInput::would_wait() const {
  const HANDLE handle = handle_of(fd_);
  if (!may_wait_) may_wait_ = ::GetFileType(handle) != FILE_TYPE_DISK;
  if (!*may_wait_) return false;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_PIPE: {
      DWORD ready = 0;
      // A failed peek (the writer gone, an error) lets the read return at once.
      return ::PeekNamedPipe(handle, nullptr, 0, nullptr, &ready, nullptr) && ready == 0;
    }
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      return ::GetConsoleMode(handle, &mode) && ::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    }
    default: return false;
  }
}

std::ptrdiff_t InputStream::read_at(char*, std::size_t, std::uint64_t) const { return -EINVAL; }

std::ptrdiff_t InputStream::read_place(std::size_t, std::uint64_t&) { return -EINVAL; }

// No file is mapped on Windows, where a mapping would make a writer's
// truncation of the file fail: every one is read.
int FdInput::map_descriptor() const { return -1; }

std::ptrdiff_t FdInput::read_place(std::size_t, std::uint64_t&) { return -EINVAL; }

std::optional<std::uint64_t> FdInput::positional_size() const {
  const HANDLE handle = handle_of(fd_);
  if (::GetFileType(handle) != FILE_TYPE_DISK || is_directory(handle)) return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// ReadFile with the offset in an OVERLAPPED reads there whatever other
// threads read at once. On a handle opened for synchronous reads it also
// moves the handle's file position, which read() goes on from: a source is
// read by position (the ranges of a file) or in order (read()), never both.
std::ptrdiff_t FdInput::read_at(char* buffer, std::size_t size, std::uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (::ReadFile(handle_of(fd_), buffer, read_size(size), &got, &at)) return got;
  const DWORD code = ::GetLastError();
  if (code == ERROR_HANDLE_EOF) return 0;
  return -errno_of_system_error(code);
}

std::unique_ptr<InputStream> open_input_file(const std::string& name, ReadWait* wait, int* error) {
  if (wait != nullptr && wait->holds_back() && !regular_file_size(name)) wait->before_wait();
  // Others may read, write, rename or delete the file meanwhile, as on
  // POSIX. A directory opens (FILE_FLAG_BACKUP_SEMANTICS), as it does on
  // POSIX, and then fails to read: it is a file that can't be read, not
  // one that can't be opened.
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD code = ERROR_FILE_NOT_FOUND;
  each_reading(name, [&](const std::wstring& wide) {
    handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) code = ::GetLastError();
    return handle != INVALID_HANDLE_VALUE;
  });
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = errno_of_system_error(code);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    // The runtime's table of descriptors is full.
    ::CloseHandle(handle);
    if (error != nullptr) *error = EMFILE;
    return nullptr;
  }
  return std::make_unique<FdInput>(fd, true);
}

std::optional<std::uint64_t> regular_file_size(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const bool found = each_reading(name, [&](const std::wstring& wide) {
    return ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) != 0;
  });
  if (!found || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace trawl
