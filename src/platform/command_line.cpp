#include "platform/command_line.h"

namespace trawl {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::size_t after_directory(std::string_view name) {
  const std::size_t last = name.find_last_of("\\/:");
  return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace

std::vector<TypedArgument> split_command_line(std::wstring_view line) {
  std::vector<TypedArgument> arguments;
  std::size_t at = 0;
  const std::size_t end = line.size();
  // The program's name: a quote only opens or closes a quoted part, so that
  // a path such as "C:\Program Files\" ends with its backslash.
  {
    TypedArgument name;
    bool inside = false;
    for (; at < end && (inside || !is_blank(line[at])); ++at) {
      if (line[at] == L'"') {
        inside = !inside;
        name.quoted = true;
      } else {
        name.text += line[at];
      }
    }
    arguments.push_back(std::move(name));
  }
  for (;;) {
    while (at < end && is_blank(line[at])) ++at;
    if (at == end) break;
    TypedArgument argument;
    bool inside = false;
    while (at < end) {
      std::size_t backslashes = 0;
      while (at < end && line[at] == L'\\') {
        ++backslashes;
        ++at;
      }
      if (at < end && line[at] == L'"') {
        argument.text.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument.text += L'"';
        } else if (inside && at + 1 < end && line[at + 1] == L'"') {
          argument.text += L'"';
          ++at;
        } else {
          inside = !inside;
          argument.quoted = true;
        }
        ++at;
        continue;
      }
      argument.text.append(backslashes, L'\\');
      if (at == end || (!inside && is_blank(line[at]))) break;
      argument.text += line[at++];
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

bool names_by_wildcard(std::string_view name) {
  return name.find_first_of("*?", after_directory(name)) != std::string_view::npos;
}

std::string_view directory_part(std::string_view name) { return name.substr(0, after_directory(name)); }

}  // namespace trawl
