// The C runtime's argv is the command line in the ANSI code page, where a
// character outside it has already become a question mark (or a look-alike
// letter), and the wide argv it can give has lost which parts were quoted.
// The arguments are cut here from the wide command line by the runtime's
// own rules (command_line.h), each in UTF-8, and wildcards in file names
// are matched as the system's `dir` matches them (FindFirstFileExW), which
// also matches the short 8.3 form of a name where the volume keeps one.
#include "platform/arguments.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/command_line.h"
#include "platform/win32.h"

namespace trawl {
namespace {

// Ordinal and without case, as the system compares names; names that
// differ only in case (a directory that tells case apart) in a fixed order.
bool name_before(const std::wstring& a, const std::wstring& b) {
  const int order = ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE);
  if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
  return a < b;
}

// The regular files `pattern` matches, in name order, each after the
// directory part as typed; none when it matches none.
std::vector<std::string> matches(const std::string& pattern) {
  std::vector<std::wstring> names;
  const std::wstring wide = system_name(pattern);
  if (wide.empty()) return {};
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    // Directories (`.` and `..` among them) and devices are no files to search.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
      names.emplace_back(found.cFileName);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end(), name_before);
  const std::string_view directory = directory_part(pattern);
  std::vector<std::string> files;
  files.reserve(names.size());
  for (const std::wstring& name : names) files.push_back(std::string(directory) + utf8_of(name));
  return files;
}

}  // namespace

Arguments::Arguments(int argc, char** argv) : count_(argc), values_(argv) {
  std::vector<TypedArgument> typed = split_command_line(::GetCommandLineW());
  if (typed.empty()) return;
  for (const TypedArgument& argument : typed) {
    owned_.push_back(utf8_of(argument.text));
    quoted_.push_back(argument.quoted);
  }
  count_ = static_cast<int>(owned_.size());
  for (const std::string& argument : owned_) pointers_.push_back(argument.c_str());
  values_ = pointers_.data();
}

void Arguments::expand_names(std::size_t first) {
  if (owned_.empty()) return;
  // Without memory for the names, the arguments stay as typed: the run
  // then says which it can't open.
  try {
    std::vector<std::string> expanded(owned_.begin(), owned_.begin() + static_cast<std::ptrdiff_t>(
                                                                           std::min(first, owned_.size())));
    for (std::size_t i = expanded.size(); i < owned_.size(); ++i) {
      std::vector<std::string> files;
      if (!quoted_[i] && names_by_wildcard(owned_[i])) files = matches(owned_[i]);
      if (files.empty()) {
        expanded.push_back(owned_[i]);
      } else {
        for (std::string& file : files) expanded.push_back(std::move(file));
      }
    }
    // Everything made before anything is replaced; the moves keep each
    // string where it is, and so the pointers to it.
    std::vector<const char*> pointers;
    pointers.reserve(expanded.size());
    for (const std::string& argument : expanded) pointers.push_back(argument.c_str());
    std::vector<bool> quoted(expanded.size(), true);
    owned_ = std::move(expanded);
    quoted_ = std::move(quoted);
    pointers_ = std::move(pointers);
  } catch (const std::bad_alloc&) {
    return;
  }
  count_ = static_cast<int>(owned_.size());
  values_ = pointers_.data();
}

}  // namespace trawl
