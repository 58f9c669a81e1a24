// The text and DOS path helpers every layer uses.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_path.h"

namespace korvante {
namespace {

// Widths are minimums: text already longer than its width comes back whole, never cut, and a zero
// or negative repeat count gives an empty string.
TEST(StringHelpersTest, NumbersAndPadding) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-42), "-42");
  EXPECT_EQ(NumberText(2147483647), "2147483647");
  // 2147483648 does not fit a 32-bit int, so the lowest value is reached by subtraction.
  EXPECT_EQ(NumberText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(RepeatChar('-', 3), "---");
  EXPECT_EQ(RepeatChar('-', 0), "");
  EXPECT_EQ(RepeatChar('-', -5), "");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
  EXPECT_EQ(PadRightWith("Begin ", '.', 10), "Begin ....");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(PadLeft("12345", 3), "12345");
  // An odd spare column goes to the right: 7 - 2 leaves 5, split 2 before and 3 after.
  EXPECT_EQ(CenterText("ab", 7), "  ab   ");
  EXPECT_EQ(CenterText("abc", 7), "  abc  ");
  EXPECT_EQ(CenterText("toolong", 3), "toolong");
}

TEST(StringHelpersTest, RealTextIsFixedAndRightAligned) {
  struct Case {
    double r;
    int width, decimals;
    const char* text;
  } cases[] = {
      {3.14159, 8, 2, "    3.14"}, {2.5, 0, 1, "2.5"},   {-1.26, 6, 1, "  -1.3"},
      {1234.4, 3, 0, "1234"},      {0.0, 5, 3, "0.000"}, {99.999, 6, 2, "100.00"},
  };
  for (const Case& c : cases) {
    // Rounding comes before padding: 99.999 at two decimals becomes 100.00, which already fills
    // its 6 columns. 1234 overruns its width of 3 and stays whole.
    std::string got = RealText(c.r, c.width, c.decimals);
    EXPECT_EQ(got, c.text) << c.r;
  }
}

TEST(StringHelpersTest, TrimBlanksRemovesControlCharactersToo) {
  EXPECT_EQ(TrimBlanks("  a b \t\r\n"), "a b");
  EXPECT_EQ(TrimBlanks(std::string("\x01\x20x\x1f", 4)), "x");
  EXPECT_EQ(TrimBlanks("   "), "");
  // Where char is signed these codes are negative, so a signed comparison against the space would
  // trim them.
  EXPECT_EQ(TrimBlanks("\x80y\xff"), "\x80y\xff");  // high codes are not blanks
}

// Accented letters with no capital of their own in the code page fall back to the plain letter, as
// 0x83 does to 'A'. The last three cases border the ASCII letter ranges and must stay unchanged.
TEST(StringHelpersTest, UpperCaseCodePage437) {
  EXPECT_EQ(UpperCase("abc xyz 09!"), "ABC XYZ 09!");
  struct Case {
    uint8_t from, to;
  } cases[] = {
      {0x80, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'},  {0x84, 0x8E}, {0x85, 'A'},
      {0x86, 0x8F}, {0x87, 0x80}, {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'},  {0x8B, 'I'},
      {0x8C, 'I'},  {0x8D, 'I'},  {0x8E, 0x8E}, {0x8F, 0x8F}, {0x90, 0x90}, {0x91, 0x92},
      {0x92, 0x92}, {0x93, 'O'},  {0x94, 0x99}, {0x95, 'O'},  {0x96, 'U'},  {0x97, 'U'},
      {0x98, 'Y'},  {0x99, 0x99}, {0x9A, 0x9A}, {0x9B, 0x9B}, {0x9C, 0x9C}, {0x9D, 0x9D},
      {0x9E, 0x9E}, {0x9F, 0x9F}, {0xA0, 'A'},  {0xA1, 'I'},  {0xA2, 'O'},  {0xA3, 'U'},
      {0xA4, 0xA5}, {0xA5, 0xA5}, {0xA6, 'A'},  {0xA7, 'O'},  {0xA8, 0xA8}, {0xE1, 0xE1},
      {'{', '{'},   {'`', '`'},   {'@', '@'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCaseChar(c.from), c.to) << std::hex << int(c.from);
  }
  // The b is written as \x62 because a plain b after \x81 would be read as another hex digit of
  // that escape.
  EXPECT_EQ(UpperCase("\x81\x62\xa4"), "\x9a\x42\xa5");
}

TEST(StringHelpersTest, PathParts) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"C:\\SL\\TEXT\\NEWS.TXT", "C:\\SL\\TEXT", "NEWS.TXT"},
      {"C:\\KORVANTE.EXE", "C:\\", "KORVANTE.EXE"},
      {"\\KORVANTE.EXE", "\\", "KORVANTE.EXE"},
      {"C:KORVANTE.EXE", "C:", "KORVANTE.EXE"},
      {"KORVANTE.EXE", "", "KORVANTE.EXE"},
      {"C:\\DIR\\", "C:\\DIR", ""},
      {"", "", ""},
  };
  // The directory loses its trailing backslash except at a root, where "C:\" without it would mean
  // the drive's current directory.
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
  }
  // Names are capped at 64 characters, keeping the front.
  EXPECT_EQ(FileNamePart("C:\\" + std::string(100, 'N')), std::string(64, 'N'));
}

TEST(StringHelpersTest, WithBackslash) {
  EXPECT_EQ(WithBackslash("C:\\VORUR"), "C:\\VORUR\\");
  EXPECT_EQ(WithBackslash("C:\\VORUR\\"), "C:\\VORUR\\");
  // A backslash here would turn the drive's current directory into its root; likewise an empty
  // path would become a root.
  EXPECT_EQ(WithBackslash("D:"), "D:");
  EXPECT_EQ(WithBackslash(""), "");
  // A host path in its own form already ends in its separator.
  EXPECT_EQ(WithBackslash("/srv/bbs/"), "/srv/bbs/");
}

TEST(StringHelpersTest, ControlCharacterFiltersDropOrBlankCodesBelow32AndDel) {
  // The NUL is added as a char because a C string literal would end at it.
  const std::string remote = std::string("a\x1b[2Jb\r\nc\x7f") + '\0' + "d\x80";
  // Only the escape byte goes; the rest of its sequence, "[2J", stays as ordinary text.
  EXPECT_EQ(WithoutControlChars(remote), "a[2Jbcd\x80");
  EXPECT_EQ(BlankedControlChars(remote), "a [2Jb  c  d\x80");
  EXPECT_EQ(BlankedControlChars(remote).size(), remote.size());
}

}  // namespace
}  // namespace korvante
