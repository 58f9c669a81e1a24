// The 80 x 25 screen model and its BIOS calls.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace korvante {
namespace {

// Drives the screen model through its cursor, write, scroll and bell calls, and checks the cells,
// the cursor and what observers are told. The recorder turns each observer call into a line of
// text, so that a whole sequence, order included, is compared as one list. Rows and columns count
// from 1, and writing leaves the cursor where it was. A long random run holds scrolling against a
// simple second model. The screen is given a pointer to the recorder, so each test that adds one
// removes it before it goes out of scope.
struct Recorder : ScreenObserver {
  std::vector<std::string> calls;
  void OnCursor(int r, int c) override {
    calls.push_back("cursor " + std::to_string(r) + "," + std::to_string(c));
  }
  void OnGlyph(int r, int c, uint8_t ch, uint8_t a) override {
    // The attribute is written in decimal, so 0x1E reads as 30 in the expected lines.
    calls.push_back("glyph " + std::to_string(r) + "," + std::to_string(c) + " " +
                    std::string(1, static_cast<char>(ch)) + " " + std::to_string(a));
  }
  void OnScroll(const Rect& x, int lines, uint8_t a) override {
    calls.push_back("scroll " + std::to_string(x.top) + "," + std::to_string(x.left) + "," +
                    std::to_string(x.bottom) + "," + std::to_string(x.right) + " " +
                    std::to_string(lines) + " " + std::to_string(a));
  }
  void OnBell() override { calls.push_back("bell"); }
  void OnDirect(int r, int c, uint8_t ch, uint8_t) override {
    calls.push_back("direct " + std::to_string(r) + "," + std::to_string(c) + " " +
                    std::string(1, static_cast<char>(ch)));
  }
};

TEST(ScreenTest, WriteCharAttrLeavesTheCursor) {
  Screen s;
  s.SetCursor(3, 10);
  s.WriteCharAttr('A', 0x1E);
  EXPECT_EQ(s.CursorRow(), 3);
  EXPECT_EQ(s.CursorColumn(), 10);
  EXPECT_EQ(s.At(3, 10).ch, 'A');
  EXPECT_EQ(s.At(3, 10).attr, 0x1E);
  s.WriteCharAttr(0, 0);
  // The row's text counts from 0, so column 10 is index 9.
  EXPECT_EQ(s.RowText(3)[9], ' ');  // code 0 shows as a blank
}

TEST(ScreenTest, ScrollUpMovesOnlyTheRectangle) {
  Screen s;
  for (int r = 1; r <= 5; ++r) {
    for (int c = 1; c <= 6; ++c) {
      s.SetCursor(r, c);
      s.WriteCharAttr(static_cast<uint8_t>('0' + r), 0x07);
    }
  }
  // Only columns 2 to 5 of rows 2 to 4 move. Row 2 keeps its own digit at both ends and takes row
  // 3's between them, giving "233332"; row 4 gets blanks with the new attribute 0x30.
  s.ScrollUp(Rect{2, 2, 4, 5}, 1, 0x30);
  EXPECT_EQ(s.RowText(1).substr(0, 6), "111111");
  EXPECT_EQ(s.RowText(2).substr(0, 6), "233332");
  EXPECT_EQ(s.RowText(3).substr(0, 6), "344443");
  EXPECT_EQ(s.RowText(4).substr(0, 6), "4    4");
  EXPECT_EQ(s.At(4, 3).attr, 0x30);
  EXPECT_EQ(s.RowText(5).substr(0, 6), "555555");
  s.ScrollUp(Rect{1, 1, 5, 6}, 0, 0x07);  // lines 0 clears
  for (int r = 1; r <= 5; ++r) EXPECT_EQ(s.RowText(r).substr(0, 6), "      ");
  s.SetCursor(1, 1);
  s.WriteCharAttr('x', 7);
  s.ScrollUp(Rect{1, 1, 3, 80}, 9, 0x07);  // more lines than the height clears too
  EXPECT_EQ(s.At(1, 1).ch, ' ');
}

TEST(ScreenTest, OutOfRangeCallsAreClampedOrIgnored) {
  Screen s;
  // Each coordinate is clamped by itself: 99 becomes 25 and -4 becomes 1. The direct writes below,
  // one past the last row or column, are dropped instead.
  s.SetCursor(99, -4);
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorColumn(), 1);
  s.WriteDirect(26, 1, 'x', 7);
  s.WriteDirect(1, 81, 'x', 7);
  s.ScrollUp(Rect{10, 5, 3, 2}, 1, 7);  // inverted: nothing
  EXPECT_EQ(s.At(0, 0).ch, ' ');
  EXPECT_EQ(s.At(100, 100).ch, ' ');
}

TEST(ScreenTest, ObserversHearEachCallInOrder) {
  Screen s;
  Recorder rec;
  s.AddObserver(&rec);
  s.AddObserver(&rec);  // once only
  s.SetCursor(2, 3);
  s.WriteCharAttr('Z', 5);
  s.ScrollUp(Rect{1, 1, 24, 80}, 2, 7);
  s.Bell();
  // A direct write is reported as its own kind of call, with no cursor call before it, although
  // the cursor stands elsewhere.
  s.WriteDirect(25, 1, 'S', 0x70);
  EXPECT_EQ(s.At(25, 1).ch, 'S');
  s.RemoveObserver(&rec);
  s.Bell();
  const std::vector<std::string> want = {"cursor 2,3", "glyph 2,3 Z 5", "scroll 1,1,24,80 2 7",
                                         "bell", "direct 25,1 S"};
  EXPECT_EQ(rec.calls, want);
}

// Scrolling moves rows by their slots: after any mix of scrolls the cells
// must be those of a plain cell-by-cell model.
TEST(ScreenTest, ManyScrollsAgreeWithACellByCellModel) {
  Screen s;
  // All cells are compared from the first step on, so a default Cell must equal a cell of a new
  // Screen.
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> want{};
  std::mt19937 rng(99);
  // The fixed seed and a plain remainder give the same steps on every run and library; the results
  // of the standard distributions may differ between libraries.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 4000; ++step) {
    if (pick(3) != 0) {
      const int r = 1 + pick(kScreenRows), c = 1 + pick(kScreenColumns);
      // Gives codes 33 to 122, never a blank, so a written cell cannot pass for one cleared by a
      // scroll.
      const auto ch = static_cast<uint8_t>('!' + pick(90));
      const auto attr = static_cast<uint8_t>(pick(256));
      s.SetCursor(r, c);
      s.WriteCharAttr(ch, attr);
      want[r - 1][c - 1] = Cell{ch, attr};
      continue;
    }
    // Full-width windows most of the time, as the console scrolls them.
    Rect rect;
    rect.top = 1 + pick(kScreenRows);
    // The argument is at least 1, so there is no remainder by zero: a top of 25 gives pick(1),
    // which is 0, and a window of one row.
    rect.bottom = rect.top + pick(kScreenRows - rect.top + 1);
    if (pick(3) == 0) {
      rect.left = 1 + pick(kScreenColumns);
      rect.right = rect.left + pick(kScreenColumns - rect.left + 1);
    }
    const int lines = pick(5);
    const auto attr = static_cast<uint8_t>(pick(256));
    s.ScrollUp(rect, lines, attr);
    const int height = rect.bottom - rect.top + 1;
    // With a height of 5 and 2 lines, 3 rows are kept: rows 0 to 2 take rows 2 to 4, and rows 3
    // and 4 become blank.
    const int keep = lines == 0 || lines >= height ? 0 : height - lines;
    // Goes from the top down because each row is copied from one further down, which must not have
    // been overwritten yet.
    for (int i = 0; i < height; ++i) {
      for (int c = rect.left; c <= rect.right; ++c) {
        want[rect.top - 1 + i][c - 1] =
            i < keep ? want[rect.top - 1 + i + lines][c - 1] : Cell{' ', attr};
      }
    }
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        ASSERT_EQ(s.At(r, c).ch, want[r - 1][c - 1].ch)
            << "step " << step << " at " << r << "," << c;
        ASSERT_EQ(s.At(r, c).attr, want[r - 1][c - 1].attr)
            << "step " << step << " at " << r << "," << c;
      }
    }
  }
}

TEST(ScreenTest, WriteRunIsOneGlyphCallPerColumn) {
  Screen s;
  Recorder rec;
  s.AddObserver(&rec);
  s.SetCursor(4, 76);
  const uint8_t text[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  s.WriteRun(text, 7, 0x1E);  // the row ends at column 80: the rest is dropped
  s.RemoveObserver(&rec);
  EXPECT_EQ(s.RowText(4).substr(75), "abcde");
  EXPECT_EQ(s.At(4, 80).attr, 0x1E);
  EXPECT_EQ(s.CursorColumn(), 76) << "the writer places the cursor";
  const std::vector<std::string> want = {"cursor 4,76",     "glyph 4,76 a 30", "glyph 4,77 b 30",
                                         "glyph 4,78 c 30", "glyph 4,79 d 30", "glyph 4,80 e 30"};
  EXPECT_EQ(rec.calls, want);
  // Long runs go by whole words: every length lands cell for cell.
  for (int length = 0; length <= 80; ++length) {
    Screen t;
    std::string line;
    // 7 and 26 share no factor, so a letter comes back only after 26 columns, and a piece copied
    // to the wrong place shows.
    for (int i = 0; i < length; ++i) line.push_back(static_cast<char>('A' + (i * 7) % 26));
    t.SetCursor(9, 1);
    t.WriteRun(reinterpret_cast<const uint8_t*>(line.data()), length, 0x4F);
    EXPECT_EQ(t.RowText(9), line + std::string(80 - length, ' ')) << length;
    // Past the run the cells must keep the attribute 0x07 of a new screen; the rows above and
    // below show whether a run spills over, above all at length 80.
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(t.At(9, c).attr, c <= length ? 0x4F : 0x07) << length;
    EXPECT_EQ(t.RowText(8), std::string(80, ' '));
    EXPECT_EQ(t.RowText(10), std::string(80, ' '));
  }
}

}  // namespace
}  // namespace korvante
