// The C runtime's argv is the command line in the ANSI code page, where a
// character outside it has already become a question mark (or a look-alike
// letter). The arguments are taken from the wide command line instead, cut
// by the system's own rules (those the runtime follows), and each is given
// as bytes in the ANSI code page when every character is in it, which is
// what a program of bytes has always been given here, and in UTF-8 when
// some character is not, so that no name is lost. open_input_file() reads
// a name either way (win32_windows.cpp).
#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <climits>

#include "platform/win32.h"

namespace trawl {
namespace {

// `argument` in the ANSI code page, exactly, or none when some character
// has no byte there (a best fit, which would name another file, counts as
// none).
bool in_ansi(const wchar_t* argument, std::string& bytes) {
  const std::wstring_view text(argument);
  if (text.empty()) {
    bytes.clear();
    return true;
  }
  if (text.size() > INT_MAX / 4) return false;
  const UINT code_page = ::GetACP();
  // UTF-8 as the ANSI code page (a manifest or the system's option) holds
  // every character, and takes no flags.
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* const asked = code_page == CP_UTF8 ? nullptr : &defaulted;
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, asked);
  if (length <= 0 || defaulted) return false;
  bytes.assign(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, text.data(), size, bytes.data(), length, nullptr, asked);
  return defaulted == FALSE;
}

}  // namespace

Arguments::Arguments(int argc, char** argv) : count_(argc), values_(argv) {
  int wide_count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
  if (wide != nullptr && wide_count == argc) {
    owned_.resize(static_cast<std::size_t>(wide_count));
    for (int i = 0; i < wide_count; ++i) {
      std::string& bytes = owned_[static_cast<std::size_t>(i)];
      if (!in_ansi(wide[i], bytes)) bytes = utf8_of(wide[i]);
    }
    for (const std::string& argument : owned_) pointers_.push_back(argument.c_str());
    values_ = pointers_.data();
  }
  // Otherwise, cut differently from the runtime's argv (or not at all): the
  // bytes the runtime gave are the arguments.
  if (wide != nullptr) ::LocalFree(wide);
}

}  // namespace trawl
