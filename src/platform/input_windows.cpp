// The input of input.h on Windows. Every read is ReadFile on the
// descriptor's handle, so the C runtime's text mode never sees the bytes:
// the record rules already do its work (CR before LF, 0x1A), and a file
// gives the same records here as on POSIX.
#include "platform/input.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/signals.h"
#include "platform/stop_wake.h"
#include "platform/win32.h"

namespace trawl {
namespace {

// How long a read that was broken off waits for the request to stop that
// broke it: the console's handler runs on a thread of its own, which the
// system may start after the read has returned.
constexpr DWORD STOP_AFTER_ABORT_MS = 500;

bool stopped_after_abort() {
  if (stop_requested() != 0) return true;
  const HANDLE event = stop_wake_event();
  return event != nullptr && ::WaitForSingleObject(event, STOP_AFTER_ABORT_MS) == WAIT_OBJECT_0;
}

// One ReadFile takes a DWORD of bytes; callers read far less at once.
constexpr std::size_t MOST_AT_ONCE = 1u << 30;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

DWORD read_size(std::size_t size) { return static_cast<DWORD>(size < MOST_AT_ONCE ? size : MOST_AT_ONCE); }

bool is_directory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

FdInput::~FdInput() {
  if (owned_) ::_close(fd_);
}

std::ptrdiff_t FdInput::read(char* buffer, std::size_t size) {
  const HANDLE handle = handle_of(fd_);
  if (!may_wait_) may_wait_ = ::GetFileType(handle) != FILE_TYPE_DISK;
  // A request to stop that came before a read that may wait ends it
  // before it begins, as on POSIX.
  if (*may_wait_ && stop_requested() != 0) return READ_STOPPED;
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(handle, buffer, read_size(size), &got, nullptr)) return got;
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone has ended, as on POSIX.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    // Ctrl-C breaks off a console read: the run stops there, as a read
    // that the signal woke does on POSIX. Anything else that broke it off
    // (a cancel from elsewhere) has the read made again.
    if (code == ERROR_OPERATION_ABORTED) {
      if (stopped_after_abort()) return READ_STOPPED;
      continue;
    }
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
      if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &ready, nullptr)) return ready == 0;
      // The writer gone, the read gives the end at once. A pipe that
      // can't be peeked at (one a POSIX shell made, under a compatibility
      // layer, answers ERROR_NOT_SUPPORTED) may well wait: taking it to be
      // ready would hold back what is due until the pipe closes.
      return ::GetLastError() != ERROR_BROKEN_PIPE;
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
  // A name that is not UTF-8 names no file.
  const std::wstring wide = system_name(name);
  const HANDLE handle =
      wide.empty() ? INVALID_HANDLE_VALUE
                   : ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = errno_of_system_error(wide.empty() ? ERROR_FILE_NOT_FOUND : ::GetLastError());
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
  const std::wstring wide = system_name(name);
  if (wide.empty() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace trawl
