// The console layer on the screen model, its keyboard, and the string helpers.
#include "terminal/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::TerminalTest;

class ConsoleTest : public TerminalTest {};

TEST_F(ConsoleTest, WritesGlyphsInTheCurrentAttributeAndAdvances) {
  SetTextAttribute(0x1E);
  Write("Hi");
  EXPECT_EQ(RowTrimmed(1), "Hi");
  EXPECT_EQ(At(1, 1).attr, 0x1E);
  EXPECT_EQ(At(1, 2).attr, 0x1E);
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursorInsideTheWindow) {
  SetWindow(11, 3, 40, 10);
  Write("abc\rX");
  EXPECT_EQ(Row(3).substr(10, 3), "Xbc");
  Write("\n");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorColumn(), 2);  // line feed keeps the column
  Write("\b\b\b");                 // never past the window's left edge
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(screen().CursorColumn(), 11);
  WriteLine("line");
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 1);
}

// Text is passed a word at a time when looking for control codes: a code at
// any place in a run, and runs of every length, land as one byte at a time
// would.
TEST_F(ConsoleTest, ControlCodesAnywhereInARunActAsSingleBytes) {
  const uint8_t codes[] = {'\r', '\n', '\b', 7};
  SetWindow(3, 2, 60, 12);
  for (uint8_t code : codes) {
    for (size_t length = 1; length <= 70; length += (length < 20 ? 1 : 7)) {
      for (size_t at = 0; at <= length; at += (length < 20 ? 1 : 3)) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(i == at ? code : 14 + (i * 11) % 100));
        auto draw = [&](bool byBytes) {
          ClearWindow();
          MoveCursor(5, 3);
          if (byBytes) {
            for (char ch : text) WriteChar(static_cast<uint8_t>(ch));
          } else {
            Write(text);
          }
          std::vector<uint16_t> cells;
          for (int r = 1; r <= kScreenRows; ++r) {
            for (int c = 1; c <= kScreenColumns; ++c) cells.push_back(static_cast<uint16_t>(At(r, c).ch | At(r, c).attr << 8));
          }
          cells.push_back(static_cast<uint16_t>(CursorRow() * 100 + CursorColumn()));
          return cells;
        };
        ASSERT_EQ(draw(false), draw(true)) << "code " << int{code} << " length " << length << " at " << at;
      }
    }
  }
}

TEST_F(ConsoleTest, CodeZeroIsAGlyphThatTakesAColumn) {
  SetTextAttribute(0x07);
  Write("A");
  WriteChar(0);
  Write("B");
  EXPECT_EQ(At(1, 1).ch, 'A');
  EXPECT_EQ(At(1, 3).ch, 'B');
  EXPECT_NE(At(1, 2).ch, 'A');
  EXPECT_EQ(CursorColumn(), 4);
}

TEST_F(ConsoleTest, WrapsAfterTheLastColumnAndScrollsAtTheBottom) {
  SetWindow(1, 1, 80, 24);
  WriteDirect("STATUS", 25, 1, 0x70);
  for (int i = 1; i <= 24; ++i) {
    MoveCursor(1, i);
    Write("row" + std::to_string(i));
  }
  MoveCursor(1, 24);
  Write(std::string(80, 'x'));  // fills row 24: the cursor wraps, the window scrolls
  EXPECT_EQ(RowTrimmed(1), "row2");
  EXPECT_EQ(RowTrimmed(23), std::string(80, 'x'));
  EXPECT_EQ(RowTrimmed(24), "");
  EXPECT_EQ(CursorRow(), 24);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(Row(25).substr(0, 6), "STATUS");  // below the window: untouched
}

TEST_F(ConsoleTest, ScrollFillsTheNewLineInTheCurrentAttribute) {
  SetWindow(1, 1, 80, 2);
  SetTextAttribute(0x40);
  Write("\n\n");
  EXPECT_EQ(At(2, 1).attr, 0x40);
}

TEST_F(ConsoleTest, ClearWindowClearsOnlyTheWindowAndHomesTheCursor) {
  Write("outside");
  SetWindow(5, 2, 20, 4);
  Write("inside");
  SetTextAttribute(0x17);
  ClearWindow();
  EXPECT_EQ(RowTrimmed(1), "outside");
  EXPECT_EQ(RowTrimmed(2), "");
  EXPECT_EQ(At(2, 5).attr, 0x17);
  EXPECT_EQ(At(2, 21).attr, 0x07);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(screen().CursorRow(), 2);
  EXPECT_EQ(screen().CursorColumn(), 5);
}

TEST_F(ConsoleTest, ClearToLineEndStopsAtTheWindowEdgeAndKeepsTheCursor) {
  Write(std::string(80, 'a'));
  SetWindow(1, 1, 40, 24);
  MoveCursor(11, 1);
  ClearToLineEnd();
  EXPECT_EQ(Row(1), std::string(10, 'a') + std::string(30, ' ') + std::string(40, 'a'));
  EXPECT_EQ(CursorColumn(), 11);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, MoveCursorOutsideTheWindowIsIgnored) {
  SetWindow(1, 1, 80, 24);
  MoveCursor(5, 6);
  MoveCursor(81, 1);
  MoveCursor(1, 25);
  MoveCursor(0, 3);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 6);
}

TEST_F(ConsoleTest, AnImpossibleWindowIsIgnored) {
  SetWindow(1, 1, 80, 24);
  SetWindow(10, 5, 5, 20);
  SetWindow(1, 1, 81, 25);
  EXPECT_EQ(WindowWidth(), 80);
  EXPECT_EQ(WindowHeight(), 24);
}

TEST_F(ConsoleTest, SetTextColorKeepsTheBackground) {
  struct Case {
    uint8_t before;
    int colour;
    uint8_t after;
  } cases[] = {
      {0x17, 14, 0x1E},  // foreground only
      {0x97, 2, 0x12},   // blink off
      {0x17, 20, 0x94},  // 16 and up: blink, foreground mod 16
      {0x07, 31, 0x8F},
      {0x70, 0, 0x70},
  };
  for (const Case& c : cases) {
    SetTextAttribute(c.before);
    SetTextColor(c.colour);
    EXPECT_EQ(TextAttribute(), c.after) << int(c.before) << " " << c.colour;
  }
}

TEST_F(ConsoleTest, DirectWritesStayOnTheLocalScreenAndClipAtTheEdge) {
  WriteDirect("ABCDEF", 25, 77, 0x4F);
  EXPECT_EQ(Row(25).substr(76), "ABCD");
  EXPECT_EQ(At(25, 80).attr, 0x4F);
  WriteDirectChars("xy", 25, 78);
  EXPECT_EQ(Row(25).substr(76), "AxyD");
  EXPECT_EQ(At(25, 78).attr, 0x4F);  // attributes kept
  WriteDirect("bad", 26, 1, 0x07);   // off the screen: nothing
  WriteDirect("bad", 0, 1, 0x07);
  EXPECT_EQ(screen().CursorRow(), 1);  // the cursor is not moved
  EXPECT_EQ(fake().CallerOutput().find("ABC"), std::string::npos);
}

TEST_F(ConsoleTest, ExtendedKeyGivesZeroThenItsScanCode) {
  fake().PushKey(KeyPress{0, 0x48});
  fake().PushKey(KeyPress{'a', 0x1E});
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyChar(), 0);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyChar(), 0x48);
  EXPECT_EQ(ReadKeyChar(), 'a');
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ConsoleTest, DiscardedScanCodeIsNoLongerWaiting) {
  fake().PushKey(KeyPress{0, 0x3B});
  EXPECT_EQ(ReadKeyChar(), 0);
  DiscardPendingScan();
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ConsoleTest, BiosReadGivesCharacterAndScanAndDropsAStaleScan) {
  fake().PushKey(KeyPress{0, 0x4D});
  fake().PushKey(KeyPress{'q', 0x10});
  EXPECT_EQ(ReadKeyChar(), 0);
  KeyPress key = ReadBiosKey();
  EXPECT_EQ(key.ch, 'q');
  EXPECT_EQ(key.scan, 0x10);
  EXPECT_FALSE(KeyWaiting());
}

// ---- string helpers

TEST(StringHelpersTest, NumbersAndPadding) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-42), "-42");
  EXPECT_EQ(NumberText(2147483647), "2147483647");
  EXPECT_EQ(NumberText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(RepeatChar('-', 3), "---");
  EXPECT_EQ(RepeatChar('-', 0), "");
  EXPECT_EQ(RepeatChar('-', -5), "");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
  EXPECT_EQ(PadRightWith("Begin ", '.', 10), "Begin ....");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(PadLeft("12345", 3), "12345");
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
      {3.14159, 8, 2, "    3.14"}, {2.5, 0, 1, "2.5"},     {-1.26, 6, 1, "  -1.3"},
      {1234.4, 3, 0, "1234"},      {0.0, 5, 3, "0.000"},  {99.999, 6, 2, "100.00"},
  };
  for (const Case& c : cases) {
    std::string got = RealText(c.r, c.width, c.decimals);
    EXPECT_EQ(got, c.text) << c.r;
  }
}

TEST(StringHelpersTest, TrimBlanksRemovesControlCharactersToo) {
  EXPECT_EQ(TrimBlanks("  a b \t\r\n"), "a b");
  EXPECT_EQ(TrimBlanks(std::string("\x01\x20x\x1f", 4)), "x");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks("\x80y\xff"), "\x80y\xff");  // high codes are not blanks
}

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
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
  }
  EXPECT_EQ(FileNamePart("C:\\" + std::string(100, 'N')), std::string(64, 'N'));
}

TEST(StringHelpersTest, WithBackslash) {
  EXPECT_EQ(WithBackslash("C:\\VORUR"), "C:\\VORUR\\");
  EXPECT_EQ(WithBackslash("C:\\VORUR\\"), "C:\\VORUR\\");
  EXPECT_EQ(WithBackslash("D:"), "D:");
  EXPECT_EQ(WithBackslash(""), "");
  // A host path in its own form already ends in its separator.
  EXPECT_EQ(WithBackslash("/srv/bbs/"), "/srv/bbs/");
}

}  // namespace
}  // namespace korvante
