// Starting a child on Windows: CreateProcessW with the three standard
// handles given in its start-up information. Every handle the runner makes
// is not inheritable; the child's three are duplicated as inheritable just
// for the call, under one lock, so that no child inherits another's (a
// pipe's write end held by some other child would keep its reader waiting
// for ever). Windows pipes can't be polled: the parent looks at what each
// holds (PeekNamedPipe) and sleeps a millisecond when nothing came, which
// bounds how soon it notices, never what it reads.
//
// The descriptors of the interface are the C runtime's, each over a
// handle, in binary mode; reads and writes go to the handles themselves.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "testing/child_process.h"

namespace trawl::testing {
namespace {

constexpr std::size_t READ_SIZE = 64 * 1024;
constexpr DWORD IDLE_MS = 1;

HANDLE handle_of(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

void close_fd(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

// A descriptor that owns `handle` (closed with it), or -1 (and the handle
// closed) when the runtime's table is full.
int fd_of(HANDLE handle, int flags) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

// An argument, a directory or a variable as wide text: read as UTF-8, in
// which the program reads its arguments back (see platform/arguments.h);
// bytes that are not UTF-8 (which no user can type there) as the ANSI code
// page, in which every byte has a character of its own, so that such a
// test still runs, on bytes of its own.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  UINT code_page = CP_UTF8;
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    code_page = CP_ACP;
    length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  }
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) ::MultiByteToWideChar(code_page, 0, text.data(), size, out.data(), length);
  return out;
}

std::string system_text(DWORD code) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

// A file of its own in the temporary directory, gone when its last handle
// closes: a regular file the child can read by position, or write into
// while the parent reads it afterwards.
HANDLE scratch_file() {
  static std::atomic<unsigned> serial{0};
  wchar_t dir[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH, dir) == 0) return INVALID_HANDLE_VALUE;
  const std::wstring name = std::wstring(dir) + L"trawl-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L".tmp";
  return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

bool write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle, bytes.data(), want, &put, nullptr) || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

std::string whole_file(int fd) {
  std::string bytes;
  char buffer[READ_SIZE];
  for (std::uint64_t at = 0;;) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_of(fd), buffer, sizeof buffer, &got, &where) || got == 0) return bytes;
    bytes.append(buffer, got);
    at += got;
  }
}

// What a pipe holds now, read into `into`, up to `keep` (counted down):
// 1 when bytes came, 0 when none are there yet, -1 at its end (the writer
// gone, or `keep` reached: the read end is then closed).
int take(int& fd, std::string& into, std::size_t& keep) {
  if (fd < 0) return -1;
  DWORD ready = 0;
  if (!::PeekNamedPipe(handle_of(fd), nullptr, 0, nullptr, &ready, nullptr)) {
    close_fd(fd);
    return -1;
  }
  if (ready == 0) return 0;
  char buffer[READ_SIZE];
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>({sizeof buffer, ready, keep}));
  if (!::ReadFile(handle_of(fd), buffer, want, &got, nullptr) || got == 0) {
    close_fd(fd);
    return -1;
  }
  into.append(buffer, got);
  keep -= got;
  if (keep == 0) close_fd(fd);
  return 1;
}

// The child's end of an output and the parent's (a pipe's read end, or the
// file read afterwards). False on failure.
bool open_output(const StreamTo& to, HANDLE& child_end, int& parent_pipe, int& parent_file) {
  switch (to.kind) {
    case StreamTo::Kind::FILE: {
      const HANDLE file = scratch_file();
      if (file == INVALID_HANDLE_VALUE) return false;
      child_end = file;
      parent_file = fd_of(file, _O_RDWR);
      return parent_file >= 0;
    }
    case StreamTo::Kind::PIPE: {
      HANDLE read_end = nullptr;
      HANDLE write_end = nullptr;
      if (!::CreatePipe(&read_end, &write_end, nullptr, to.pipe_size > 0 ? static_cast<DWORD>(to.pipe_size) : 0)) {
        return false;
      }
      child_end = write_end;
      parent_pipe = fd_of(read_end, _O_RDONLY);
      return parent_pipe >= 0;
    }
    case StreamTo::Kind::FD: child_end = handle_of(to.descriptor); return child_end != INVALID_HANDLE_VALUE;
  }
  return false;
}

// The Windows rules for one argument on a command line: quoted when it is
// empty or holds a blank, tab or quote; a quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The test's environment with each of `additions` in place of the variable
// of its name (names compared without case, as Windows does), as a block.
std::wstring environment(const std::vector<std::string>& additions) {
  std::vector<std::wstring> added;
  for (const std::string& addition : additions) added.push_back(wide(addition));
  const auto name_of = [](std::wstring_view entry) {
    std::wstring name(entry.substr(0, entry.find(L'=', 1)));
    for (wchar_t& c : name) c = static_cast<wchar_t>(::towupper(c));
    return name;
  };
  std::wstring block;
  wchar_t* const strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring name = name_of(entry);
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const std::wstring& addition) { return name_of(addition) == name; });
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
  for (const std::wstring& addition : added) block.append(addition).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The lock under which the child's ends are inheritable.
std::mutex& starting() {
  static std::mutex lock;
  return lock;
}

// Errors of a start that say nothing of the program or its arguments: the
// system was short of something for a moment. Wine's process start, with
// several tests starting children on threads at once, now and then answers
// ERROR_INTERNAL_ERROR for a program that starts the next time; such a
// start is tried again a few times before the test is told. A program that
// is not there, or may not run, fails at once.
bool worth_retrying(DWORD error) {
  switch (error) {
    case ERROR_INTERNAL_ERROR:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return true;
    default: return false;
  }
}
constexpr int START_TRIES = 5;
constexpr DWORD START_RETRY_MS = 50;  // times the try's number: 50 ms, then 100, ... (500 in all)

HANDLE inheritable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  return ::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) ? copy : nullptr;
}

}  // namespace

Child::Child(const Command& command)
    : out_keep_(command.out.keep),
      err_keep_(command.err.keep),
      deadline_(std::chrono::steady_clock::now() + command.hang_after) {
  if (command.argv.empty()) {
    trouble_ = "no program to run";
    return;
  }
  if (!command.limits.empty()) {
    trouble_ = "can't set a resource limit: Windows has none of this kind";
    return;
  }
  HANDLE child_in = nullptr;
  HANDLE child_out = nullptr;
  HANDLE child_err = nullptr;
  int in_file = -1;  // the BYTES input, which the parent holds until the child has its own
  bool ready = true;
  switch (command.in.kind) {
    case StdinFrom::Kind::BYTES: {
      const HANDLE file = scratch_file();
      ready = file != INVALID_HANDLE_VALUE && write_handle(file, command.in.text) &&
              ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0;
      if (file != INVALID_HANDLE_VALUE) in_file = fd_of(file, _O_RDWR);
      child_in = file;
      ready = ready && in_file >= 0;
      break;
    }
    case StdinFrom::Kind::CLOSED: break;
    case StdinFrom::Kind::FD:
      child_in = handle_of(command.in.descriptor);
      ready = child_in != INVALID_HANDLE_VALUE;
      break;
    case StdinFrom::Kind::PIPE: {
      HANDLE read_end = nullptr;
      HANDLE write_end = nullptr;
      ready = ::CreatePipe(&read_end, &write_end, nullptr, 0);
      if (ready) {
        child_in = read_end;
        in_ = fd_of(write_end, _O_WRONLY);
        ready = in_ >= 0;
      }
      break;
    }
  }
  ready = ready && open_output(command.out, child_out, out_, out_file_);
  ready = ready && open_output(command.err, child_err, err_, err_file_);

  std::wstring line;
  if (command.line.empty()) {
    for (const std::string& argument : command.argv) append_argument(line, wide(argument));
  } else {
    append_argument(line, wide(command.argv[0]));
    line += L' ' + wide(command.line);
  }
  const std::wstring program = wide(command.argv[0]);
  const std::wstring dir = wide(command.dir);
  std::wstring env = environment(command.env);
  DWORD error = 0;
  if (ready) {
    const std::lock_guard<std::mutex> hold(starting());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inheritable(child_in);
    start.hStdOutput = inheritable(child_out);
    start.hStdError = inheritable(child_err);
    for (int tried = 1;; ++tried) {
      PROCESS_INFORMATION started{};
      if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           env.data(), dir.empty() ? nullptr : dir.c_str(), &start, &started)) {
        process_ = started.hProcess;
        pid_ = static_cast<pid_t>(started.dwProcessId);
        ::CloseHandle(started.hThread);
        break;
      }
      error = ::GetLastError();
      if (tried == START_TRIES || !worth_retrying(error)) break;
      // Under the lock still: the inheritable copies stay valid for the next
      // try, and no other child may inherit them meanwhile.
      ::Sleep(START_RETRY_MS * static_cast<DWORD>(tried));
    }
    close_handle(start.hStdInput);
    close_handle(start.hStdOutput);
    close_handle(start.hStdError);
  }
  // The child has its own copies now; the parent keeps only its ends.
  if (command.in.kind == StdinFrom::Kind::PIPE) close_handle(child_in);
  close_fd(in_file);
  if (command.out.kind == StreamTo::Kind::PIPE) close_handle(child_out);
  if (command.err.kind == StreamTo::Kind::PIPE) close_handle(child_err);
  if (!ready) {
    trouble_ = "can't set up the standard streams: " + system_text(::GetLastError());
    return;
  }
  if (process_ == nullptr) {
    trouble_ = "can't run " + command.argv[0] + ": " + system_text(error);
    finished_.exec_error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                           : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                                          : ENOEXEC;
    return;
  }
  if (command.out.kind == StreamTo::Kind::PIPE && out_keep_ == 0) close_out();
  if (command.err.kind == StreamTo::Kind::PIPE && err_keep_ == 0) close_fd(err_);
}

Child::~Child() {
  close_in();
  close_out();
  close_fd(err_);
  if (process_ != nullptr) {
    if (!reaped_) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
  }
  close_fd(out_file_);
  close_fd(err_file_);
}

void Child::close_in() { close_fd(in_); }

void Child::close_out() { close_fd(out_); }

Finished Child::wait() {
  finished_.trouble = trouble_;
  if (process_ == nullptr || reaped_) return finished_;
  close_in();
  const auto reap = [this](DWORD wait_ms) {
    if (::WaitForSingleObject(process_, wait_ms) != WAIT_OBJECT_0) return;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    reaped_ = true;
    finished_.status = static_cast<int>(code);
  };
  for (;;) {
    if (!reaped_) reap(0);
    const int out = take(out_, finished_.out, out_keep_);
    const int err = take(err_, finished_.err, err_keep_);
    if (reaped_ && out_ < 0 && err_ < 0) break;
    if (std::chrono::steady_clock::now() >= deadline_) {
      finished_.hung = true;
      if (!reaped_) ::TerminateProcess(process_, 1);
      if (!reaped_) reap(INFINITE);
      close_out();
      close_fd(err_);
      break;
    }
    if (out <= 0 && err <= 0) {
      // Nothing came: wait a moment, for the child's end if it still runs.
      if (reaped_) {
        ::Sleep(IDLE_MS);
      } else {
        reap(IDLE_MS);
      }
    }
  }
  if (out_file_ >= 0) finished_.out = whole_file(out_file_);
  if (err_file_ >= 0) finished_.err = whole_file(err_file_);
  return finished_;
}

// A Windows build's programs run in the same system as its tests (under
// Wine, the tests run there too): there is no emulator to start them under.
bool runs_under_emulator() { return false; }

std::vector<std::string> emulator_words() { return {}; }

Finished run(const Command& command) {
  Child child(command);
  return child.wait();
}

bool write_all(int fd, std::string_view bytes) { return fd >= 0 && write_handle(handle_of(fd), bytes); }

std::string read_until(int fd, std::string_view text, std::chrono::milliseconds bound) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    DWORD ready = 0;
    if (!::PeekNamedPipe(handle_of(fd), nullptr, 0, nullptr, &ready, nullptr)) break;
    if (ready == 0) {
      ::Sleep(IDLE_MS);
      continue;
    }
    char buffer[READ_SIZE];
    DWORD got = 0;
    if (!::ReadFile(handle_of(fd), buffer, std::min<DWORD>(ready, sizeof buffer), &got, nullptr) || got == 0) break;
    seen.append(buffer, got);
  }
  return seen;
}

}  // namespace trawl::testing
