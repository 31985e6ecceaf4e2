/*
 * Reads the option word byte by byte, in either case, and stops at the first byte it doesn't know.
 */
#include "front/options.h"

#include "pattern/text.h"

namespace trawl {

bool parse_options(std::string_view word, Options& options) {
  options = Options{};
  for (const char byte : word) {
    switch (upcase_char(byte)) {
      case 'C': options.count_only = true; break;
      case 'F': options.from_file = true; break;
      case 'H': options.no_names = true; break;
      case 'L': options.names_only = true; break;
      case 'N': options.number_lines = true; break;
      case 'V': options.invert = true; break;
      case 'Y': options.fold_case = true; break;
      // Accepted anywhere in the word without changing a flag, so "-e" leaves every default.
      case 'E': case '-': break;
      default: return false;
    }
  }
  return true;
}

}  // namespace trawl
