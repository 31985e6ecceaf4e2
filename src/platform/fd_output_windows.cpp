// The standard streams' writer of output.h on Windows, in text mode: each
// line feed goes out as CR LF and every other byte as it is. The block
// Output hands over is turned whole and written with one WriteFile, so
// output breaks into writes where it does on POSIX, never at each line.
// (The C runtime's own text mode would write it in pieces of its own size.)
// A console is written through the wide API, the bytes read as UTF-8
// (console_text.h), since that is what the program's names and expressions
// are; any other output takes the bytes exactly.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/output.h"
#include "platform/win32.h"

namespace trawl {
namespace {

constexpr std::size_t MOST_AT_ONCE = 1u << 30;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A console, not just a character device: NUL is one too, and nobody
// watches it.
bool is_console(int fd) {
  DWORD mode = 0;
  const HANDLE handle = handle_of(fd);
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

int write_all(HANDLE handle, const char* bytes, std::size_t size) {
  while (size != 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(size < MOST_AT_ONCE ? size : MOST_AT_ONCE);
    if (!::WriteFile(handle, bytes, want, &put, nullptr)) return errno_of_system_error(::GetLastError());
    bytes += put;
    size -= put;
  }
  return 0;
}

std::size_t line_feeds(std::string_view bytes) {
  std::size_t count = 0;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// Turns `bytes` into `out`, which has room for each line feed's CR.
std::size_t turn(std::string_view bytes, char* out) {
  char* p = out;
  for (const char c : bytes) {
    if (c == '\n') *p++ = '\r';
    *p++ = c;
  }
  return static_cast<std::size_t>(p - out);
}

// How the console's output code page shows each byte from 0x80 up alone,
// as the console turns a byte written to it; a byte that gives no one
// character alone (a lead byte of a double-byte code page) shows as U+FFFD.
ConsoleText::HighBytes high_bytes_of_console() {
  ConsoleText::HighBytes shown{};
  const UINT code_page = ::GetConsoleOutputCP();
  for (unsigned byte = 0x80; byte < 0x100; ++byte) {
    const char alone = static_cast<char>(byte);
    wchar_t wide[2] = {};
    const bool one = ::MultiByteToWideChar(code_page, 0, &alone, 1, wide, 2) == 1;
    shown[byte - 0x80] = one ? static_cast<char16_t>(wide[0]) : u'\uFFFD';
  }
  return shown;
}

// Characters a WriteConsoleW takes at most: older consoles failed a write
// past some 64 KiB of their buffer.
constexpr std::size_t CONSOLE_PIECE = 8 * 1024;

int write_console(HANDLE handle, std::u16string_view text) {
  while (!text.empty()) {
    std::size_t take = text.size() < CONSOLE_PIECE ? text.size() : CONSOLE_PIECE;
    // A pair of surrogates goes out in one piece.
    if (take < text.size() && text[take - 1] >= 0xD800 && text[take - 1] < 0xDC00) --take;
    DWORD put = 0;
    if (!::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()), static_cast<DWORD>(take), &put,
                         nullptr)) {
      return errno_of_system_error(::GetLastError());
    }
    if (put == 0) return EIO;
    text.remove_prefix(put);
  }
  return 0;
}

}  // namespace

FdOutput::FdOutput(int fd) : fd_(fd), terminal_(is_console(fd)), identity_(regular_file_identity(fd)) {
  if (terminal_) console_.emplace(high_bytes_of_console());
}

int FdOutput::write(std::string_view bytes) {
  const HANDLE handle = handle_of(fd_);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (console_) {
    // Without memory for the text, the bytes go out as they are: garbled
    // perhaps, but the message that memory ran out still shows.
    try {
      std::string turned(bytes.size() + line_feeds(bytes), '\0');
      turned.resize(turn(bytes, turned.data()));
      std::u16string text;
      console_->turn(turned, text);
      return write_console(handle, text);
    } catch (const std::bad_alloc&) {
    }
  }
  const std::size_t feeds = line_feeds(bytes);
  if (feeds == 0) return write_all(handle, bytes.data(), bytes.size());
  const std::unique_ptr<char[]> turned(new (std::nothrow) char[bytes.size() + feeds]);
  if (turned) return write_all(handle, turned.get(), turn(bytes, turned.get()));
  // Without memory for the block, it goes out a piece at a time: slower,
  // but it can still carry the message that memory ran out.
  char piece[512];
  while (!bytes.empty()) {
    const std::size_t take = bytes.size() < sizeof piece / 2 ? bytes.size() : sizeof piece / 2;
    if (const int error = write_all(handle, piece, turn(bytes.substr(0, take), piece)); error != 0) return error;
    bytes.remove_prefix(take);
  }
  return 0;
}

// A pipe's size is its maker's to choose, at CreatePipe: the writer has no
// say.
void widen_pipe(int, std::size_t) {}

}  // namespace trawl
