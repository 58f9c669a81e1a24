// The console layer on the screen model and its keyboard.
#include "terminal/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::TerminalTest;

// Drives the console functions and checks the result on the local screen model. Two coordinate
// systems meet here: MoveCursor(), CursorRow() and CursorColumn() count from the window's corner,
// while At(), Row(), WriteDirect() and the screen() cursor count from the corner of the whole
// screen. With a window starting at column 11, console column 1 is therefore screen column 11.
// Both systems start at 1, but a substr() on a row starts at 0.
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
  // Index 10 is screen column 11, the window's left edge: the carriage return goes there and X
  // replaces the 'a'.
  EXPECT_EQ(Row(3).substr(10, 3), "Xbc");
  Write("\n");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorColumn(), 2);  // line feed keeps the column
  Write("\b\b\b");               // never past the window's left edge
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
    // Lengths 1 to 19 are tried one by one with the code at every place; from 20 on, lengths go up
    // by 7 and places by 3 to keep the number of draws down.
    for (size_t length = 1; length <= 70; length += (length < 20 ? 1 : 7)) {
      // When at equals length no byte is replaced, so runs without a control code are covered too.
      for (size_t at = 0; at <= length; at += (length < 20 ? 1 : 3)) {
        std::string text;
        // The filler lies between 14 and 113, above all four codes, so none of them turns up by
        // accident.
        for (size_t i = 0; i < length; ++i)
          text.push_back(static_cast<char>(i == at ? code : 14 + (i * 11) % 100));
        auto draw = [&](bool byBytes) {
          // Both ways of drawing must start from the same cleared window and cursor, or the second
          // would see what the first left.
          ClearWindow();
          // The window is 58 columns wide, so 54 remain from column 5; longer runs also test the
          // wrap.
          MoveCursor(5, 3);
          if (byBytes) {
            for (char ch : text) WriteChar(static_cast<uint8_t>(ch));
          } else {
            Write(text);
          }
          std::vector<uint16_t> cells;
          for (int r = 1; r <= kScreenRows; ++r) {
            for (int c = 1; c <= kScreenColumns; ++c)
              cells.push_back(static_cast<uint16_t>(At(r, c).ch | At(r, c).attr << 8));
          }
          // Row and column share one number: row 3, column 5 becomes 305. Columns stay below 100,
          // so two positions never give the same value.
          cells.push_back(static_cast<uint16_t>(CursorRow() * 100 + CursorColumn()));
          return cells;
        };
        // C++ does not fix which argument is evaluated first; that does no harm, since each draw
        // clears the window itself.
        ASSERT_EQ(draw(false), draw(true))
            << "code " << int{code} << " length " << length << " at " << at;
      }
    }
  }
}

TEST_F(ConsoleTest, CodeZeroIsAGlyphThatTakesAColumn) {
  SetTextAttribute(0x07);
  Write("A");
  // Written as a single code because a zero byte inside a string literal would end the text there.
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
    // Placing each row by cursor rather than by line ends keeps the window from scrolling before
    // the full-width write.
    MoveCursor(1, i);
    Write("row" + std::to_string(i));
  }
  MoveCursor(1, 24);
  Write(std::string(80, 'x'));  // fills row 24: the cursor wraps, the window scrolls
  // Exactly one scroll: row 2 moves to the top, and the x's written over "row24" end up in row 23.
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
  // In a two-row window the first line feed only moves down; the second one scrolls.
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
  // The window covers columns 5 to 20, so column 21 is the first cell that must keep its old
  // attribute.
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
  // Columns 11 to 40 are blanked; the a's from 41 on lie outside the window.
  EXPECT_EQ(Row(1), std::string(10, 'a') + std::string(30, ' ') + std::string(40, 'a'));
  EXPECT_EQ(CursorColumn(), 11);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, MoveCursorOutsideTheWindowIsIgnored) {
  SetWindow(1, 1, 80, 24);
  MoveCursor(5, 6);
  MoveCursor(81, 1);
  MoveCursor(1, 25);
  // A bad position is refused as a whole, not clamped: the valid row 3 is not taken over either,
  // and the cursor stays in row 6.
  MoveCursor(0, 3);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 6);
}

TEST_F(ConsoleTest, AnImpossibleWindowIsIgnored) {
  SetWindow(1, 1, 80, 24);
  // The left edge lies beyond the right one here, and the next window is 81 columns wide; after
  // both, the 80 by 24 window still holds.
  SetWindow(10, 5, 5, 20);
  SetWindow(1, 1, 81, 25);
  EXPECT_EQ(WindowWidth(), 80);
  EXPECT_EQ(WindowHeight(), 24);
}

TEST_F(ConsoleTest, SetTextColorKeepsTheBackground) {
  // The low four bits are the foreground, the next three the background, the top bit blink. For
  // 0x17 and colour 20: 20 is 16 + 4, so blink 0x80, the kept background 0x10 and foreground 4
  // give 0x94.
  struct Case {
    uint8_t before;
    int colour;
    uint8_t after;
  } cases[] = {
      {0x17, 14, 0x1E},  // foreground only
      {0x97, 2, 0x12},   // blink off
      {0x17, 20, 0x94},  // 16 and up: blink, foreground mod 16
      {0x07, 31, 0x8F}, {0x70, 0, 0x70},
  };
  for (const Case& c : cases) {
    SetTextAttribute(c.before);
    SetTextColor(c.colour);
    EXPECT_EQ(TextAttribute(), c.after) << int(c.before) << " " << c.colour;
  }
}

TEST_F(ConsoleTest, DirectWritesStayOnTheLocalScreenAndClipAtTheEdge) {
  // Only columns 77 to 80 are left, so E and F are cut off instead of wrapping.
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
  // The second half of an extended key counts as a waiting key, so a reader that stops after the 0
  // will meet the scan code next.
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
  // Returns a whole key, character and scan together, so the 0x4D left over from the first key is
  // dropped rather than returned.
  KeyPress key = ReadBiosKey();
  EXPECT_EQ(key.ch, 'q');
  EXPECT_EQ(key.scan, 0x10);
  EXPECT_FALSE(KeyWaiting());
}

}  // namespace
}  // namespace korvante
