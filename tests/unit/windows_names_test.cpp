// The text work behind the Windows command line and console, on every
// system: the cut of a command line, the long form of a name, the console's
// UTF-16 from the program's bytes. On Windows also the name the program
// hands CreateFileW, and the manifest the executable carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/console_text.h"
#include "platform/long_names.h"
#if defined(_WIN32)
#include <windows.h>

#include "platform/win32.h"
#endif

namespace trawl {
namespace {

std::string narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

TEST(CommandLineSplitTest, CutsAsTheRuntimeDoesAndTellsWhatWasQuoted) {
  struct Case {
    std::wstring line;
    std::vector<std::pair<std::string, bool>> arguments;  // the program's name left out
  };
  const Case cases[] = {
      {L"trawl", {}},
      {L"trawl  -c\tx   *.txt  ", {{"-c", false}, {"x", false}, {"*.txt", false}}},
      {L"trawl x \"*.txt\"", {{"x", false}, {"*.txt", true}}},
      // An escaped quote is text, not a quoted part.
      {L"trawl x dir\\\"*.txt", {{"x", false}, {"dir\"*.txt", false}}},
      {L"trawl x dir\\\"*.txt\"", {{"x", false}, {"dir\"*.txt", true}}},
      {L"trawl x \"a b\"c \"\"", {{"x", false}, {"a bc", true}, {"", true}}},
      {L"trawl x a\\\\\\b", {{"x", false}, {"a\\\\\\b", false}}},
      {L"trawl x a\\\\\"b c\"", {{"x", false}, {"a\\b c", true}}},
      {L"trawl x a\\\\\\\"b", {{"x", false}, {"a\\\"b", false}}},
      {L"trawl \"C:\\dir\\\\\"", {{"C:\\dir\\", true}}},
      {L"trawl \"say \"\"hi\"\"\" x", {{"say \"hi\"", true}, {"x", false}}},
      {L"trawl \"open", {{"open", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.line));
    const std::vector<TypedArgument> got = split_command_line(c.line);
    ASSERT_EQ(got.size(), c.arguments.size() + 1);
    EXPECT_EQ(narrow(got[0].text), "trawl");
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      EXPECT_EQ(narrow(got[i + 1].text), c.arguments[i].first) << i;
      EXPECT_EQ(got[i + 1].quoted, c.arguments[i].second) << i;
    }
  }
  // The program's name: quotes only group, backslashes are text.
  const std::vector<TypedArgument> program = split_command_line(L"\"C:\\Program Files\\trawl.exe\"\\ x");
  ASSERT_EQ(program.size(), 2u);
  EXPECT_EQ(narrow(program[0].text), "C:\\Program Files\\trawl.exe\\");
  EXPECT_EQ(narrow(program[1].text), "x");
}

TEST(CommandLineSplitTest, OnlyTheLastPartOfANameIsAWildcard) {
  struct Case {
    std::string name;
    bool wildcard;
    std::string directory;
  };
  const Case cases[] = {
      {"*.txt", true, ""},        {"a?c", true, ""},
      {"dir/*.log", true, "dir/"}, {"c:\\d\\x?", true, "c:\\d\\"},
      {"c:*.txt", true, "c:"},     {"d*r/name.txt", false, "d*r/"},
      {"d?r\\x", false, "d?r\\"},  {"plain.txt", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_by_wildcard(c.name), c.wildcard) << c.name;
    EXPECT_EQ(directory_part(c.name), c.directory) << c.name;
  }
}

TEST(LongNameTest, PathsPastMaxPathTakeTheVerbatimForm) {
  const std::wstring deep = std::wstring(300, L'd');
  const std::wstring drive = L"C:\\" + deep + L"\\f.txt";
  const std::wstring share = L"\\\\server\\share\\" + deep;
  struct Case {
    std::wstring typed;
    std::wstring full;
    std::wstring opened;
  };
  const Case cases[] = {
      // Short: as typed, whatever the form.
      {L"f.txt", L"C:\\w\\f.txt", L"f.txt"},
      {L"NUL", L"\\\\.\\NUL", L"NUL"},
      {L"C:/w/f.txt", L"C:\\w\\f.txt", L"C:/w/f.txt"},
      // Long: the full path, verbatim; a share's through UNC; forward
      // slashes (which the verbatim form does not take) turned.
      {deep + L"\\f.txt", drive, L"\\\\?\\" + drive},
      {L"C:" + deep + L"\\f.txt", drive, L"\\\\?\\" + drive},
      {share, share, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"//server/share/" + deep, L"//server/share/" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"C:/" + deep + L"/f.txt", L"C:/" + deep + L"/f.txt", L"\\\\?\\" + drive},
      // Long as typed, short once `..` are gone: verbatim all the same.
      {deep + L"\\..\\f.txt", L"C:\\w\\f.txt", L"\\\\?\\C:\\w\\f.txt"},
      // Already verbatim, or a device: as typed.
      {L"\\\\?\\" + drive, L"\\\\?\\" + drive, L"\\\\?\\" + drive},
      {L"\\\\.\\pipe\\" + deep, L"\\\\.\\pipe\\" + deep, L"\\\\.\\pipe\\" + deep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narrow(long_name_form(c.typed, c.full)), narrow(c.opened)) << narrow(c.typed).substr(0, 40);
  }
  // The plain form's limit counts the null: 259 characters still fit.
  EXPECT_EQ(long_name_form(L"x", L"C:\\" + std::wstring(256, L'x')), L"x");
  EXPECT_EQ(long_name_form(L"x", L"C:\\" + std::wstring(257, L'x')), L"\\\\?\\C:\\" + std::wstring(257, L'x'));
}

#if defined(_WIN32)
// What CreateFileW is handed for a name the program was given in UTF-8.
TEST(LongNameTest, TheNameGivenToTheSystem) {
  std::wstring here(MAX_PATH * 4, L'\0');
  here.resize(::GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
  ASSERT_FALSE(here.empty());
  if (here.back() != L'\\') here += L'\\';
  const std::string deep(300, 'd');
  const std::wstring wdeep(300, L'd');
  const std::wstring drive = here.substr(0, 2);
  const std::string typed_drive = narrow(drive);
  struct Case {
    std::string name;
    std::wstring opened;
  };
  const Case cases[] = {
      {"f.txt", L"f.txt"},
      {"caf\xC3\xA9.txt", L"caf\u00E9.txt"},
      {deep, L"\\\\?\\" + here + wdeep},
      {"sub/" + deep + "/../f", L"\\\\?\\" + here + L"sub\\f"},
      {"sub/" + deep + "/../../" + deep, L"\\\\?\\" + here + wdeep},
      {typed_drive + "\\" + deep, L"\\\\?\\" + drive + L"\\" + wdeep},
      {typed_drive + deep, L"\\\\?\\" + here + wdeep},
      {"//server/share/" + deep, L"\\\\?\\UNC\\server\\share\\" + wdeep},
      {"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + wdeep},
      // Not UTF-8: no name at all.
      {"caf\xE9", L""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(system_name(c.name) == c.opened) << c.name.substr(0, 40);
  }
}

// The manifest the executable carries: long paths, and no code page of its own.
TEST(ManifestTest, DeclaresLongPathsAndNoCodePage) {
  const std::string binary = TRAWL_BINARY;
  const HMODULE module = ::LoadLibraryExW(std::wstring(binary.begin(), binary.end()).c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = ::LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
            std::string::npos);
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}
#endif

ConsoleText::HighBytes cp1252_like() {
  ConsoleText::HighBytes high{};
  for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<char16_t>(0x80 + i);
  high[0x80 - 0x80] = u'\u20AC';  // as 1252 shows 0x80
  return high;
}

TEST(ConsoleTextTest, Utf8ShowsAsItsCharactersAndOtherBytesAsTheCodePageShowsThem) {
  struct Case {
    std::string bytes;
    std::u16string shown;
  };
  const Case cases[] = {
      {"plain\r\n", u"plain\r\n"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE6\x97\xA5", u"\u65E5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      // Not UTF-8: each byte alone, as the code page shows it.
      {"caf\xE9!", u"caf\u00E9!"},
      {"\x80", u"\u20AC"},
      {"\xC3(", u"\u00C3("},
      {"\xC0\xAF", u"\u00C0\u00AF"},                // a long form
      {"\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},      // a surrogate
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},  // past U+10FFFF
      {"\xE6\x97(", u"\u00E6\u0097("},
      {"\xE6\xC3\xA9", u"\u00E6\u00E9"},
  };
  for (const Case& c : cases) {
    ConsoleText text(cp1252_like());
    std::u16string shown;
    text.turn(c.bytes, shown);
    EXPECT_TRUE(shown == c.shown) << c.bytes;
  }
}

TEST(ConsoleTextTest, ASequenceCutBetweenWritesWaitsForTheRest) {
  const std::string bytes = "a\xF0\x9F\x98\x80 \xE6\x97\xA5 caf\xC3\xA9\xE9\n";
  const std::u16string whole = u"a\U0001F600 \u65E5 caf\u00E9\u00E9\n";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (std::size_t second = cut; second <= bytes.size(); ++second) {
      ConsoleText text(cp1252_like());
      std::u16string shown;
      text.turn(std::string_view(bytes).substr(0, cut), shown);
      text.turn(std::string_view(bytes).substr(cut, second - cut), shown);
      text.turn(std::string_view(bytes).substr(second), shown);
      EXPECT_TRUE(shown == whole) << cut << " " << second;
    }
  }
}

}  // namespace
}  // namespace trawl
