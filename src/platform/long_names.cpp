#include "platform/long_names.h"

namespace trawl {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Verbatim (`\\?\`, `\??\`) or a device (`\\.\`): the system takes it as it is.
bool is_verbatim(std::wstring_view name) {
  return name.size() >= 4 && is_separator(name[0]) && (is_separator(name[1]) || name[1] == L'?') &&
         (name[2] == L'?' || name[2] == L'.') && is_separator(name[3]);
}

// The verbatim form takes no forward slash as a separator.
std::wstring with_backslashes(std::wstring_view name) {
  std::wstring out(name);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

std::wstring long_name_form(std::wstring_view typed, std::wstring_view full) {
  // A long name whose `..` make it short is the system's to judge in the
  // plain form only where both fit.
  const bool fits = typed.size() < PLAIN_PATH_ROOM && full.size() < PLAIN_PATH_ROOM;
  if (fits || is_verbatim(typed) || is_verbatim(full)) return std::wstring(typed);
  if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
    return L"\\\\?\\UNC\\" + with_backslashes(full.substr(2));
  }
  return L"\\\\?\\" + with_backslashes(full);
}

}  // namespace trawl
