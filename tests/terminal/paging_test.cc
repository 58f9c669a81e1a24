// The "--more--" pause and the page rule of the listings.
#include "terminal/paging.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/console.h"
#include "terminal/input.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::ExitCodeOf;
using test::TerminalTest;

class PagingTest : public TerminalTest {};

// The key is queued beforehand so that the prompt returns. The counter starts at 23 to make its
// reset to 0 visible, and the alert colour stays set afterwards, so a caller that wants its old
// colour must restore it.
TEST_F(PagingTest, MorePromptWipesItsRowAndResetsTheCounter) {
  SetWindow(1, 1, 80, 24);
  WriteLine("listing line");
  fake().PushKey(KeyPress{0, 0x50});  // any key, an extended one too
  uint8_t counter = 23;
  MorePrompt(counter);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(RowTrimmed(1), "listing line");
  EXPECT_EQ(RowTrimmed(2), "");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(TextAttribute(), test::kAlert);
  EXPECT_FALSE(KeyWaiting());
}

// With no key queued the inactivity limit ends the program inside the prompt, before the row is
// wiped, so the text can still be read.
TEST_F(PagingTest, MorePromptShowsItsTextWhileWaiting) {
  SetWindow(1, 1, 80, 24);
  MutableConfig().inactivityTimeout = 1;
  uint8_t counter = 5;
  EXPECT_EQ(ExitCodeOf([&] { MorePrompt(counter); }), 0);
  EXPECT_EQ(RowTrimmed(1), "--more--");
  EXPECT_EQ(At(1, 1).attr, test::kAlert);
}

// Whether a line of `width` columns would scroll the page's first line
// away: the window and where the page and the cursor stand decide.
struct ScrollCase {
  const char* name;
  int windowWidth;
  int pageStartRow;  // 0: the page starts at a clear of the window
  // Row comes before column here, the reverse of MoveCursor's arguments.
  int cursorRow, cursorColumn;
  size_t width;
  bool scrollsAway;
};

class PageRuleTest : public PagingTest, public ::testing::WithParamInterface<ScrollCase> {};

// A line moves the cursor down 1 + (column - 1 + width) / windowWidth rows, rounded down; what
// passes row 24 scrolls. The page start is lost once the scrolls reach its row number. From row
// 23, 80 columns take 2 rows and scroll once, which loses a start on row 1.
TEST_P(PageRuleTest, CountsTheRowsTheLineTakes) {
  const ScrollCase& c = GetParam();
  SetWindow(1, 1, c.windowWidth, 24);
  ClearWindow();
  if (c.pageStartRow > 0) {
    MoveCursor(1, c.pageStartRow);
    // MarkPageStart takes the cursor's present row, so it must run before the cursor moves to
    // where the line begins.
    MarkPageStart();
  }
  MoveCursor(c.cursorColumn, c.cursorRow);
  EXPECT_EQ(LineWouldScrollPageAway(c.width), c.scrollsAway);
}

// Most cases come in pairs on either side of a limit: from row 24, 22 * 80 columns scroll 23 times
// and keep a start on row 24, while 23 * 80 scroll 24 times and lose it. The huge width would take
// more rows than 32 bits can count.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRuleTest,
    ::testing::Values(
        ScrollCase{"EmptyLineOnTheLastRowScrollsTheTopAway", 80, 0, 24, 1, 0, true},
        ScrollCase{"EmptyLineAboveTheLastRowFits", 80, 0, 23, 1, 0, false},
        ScrollCase{"SeventyNineColumnsOneRow", 80, 0, 23, 1, 79, false},
        ScrollCase{"EightyColumnsWrapAndTakeTwoRows", 80, 0, 23, 1, 80, true},
        ScrollCase{"EightyColumnsFitTwoRowsAboveTheEnd", 80, 0, 22, 1, 80, false},
        ScrollCase{"AfterHalfARowTheRestFits", 80, 0, 23, 41, 39, false},
        ScrollCase{"AfterHalfARowTheRestWraps", 80, 0, 23, 41, 40, true},
        ScrollCase{"PageFromTheLastRowTakesThreeRows", 80, 24, 24, 1, 160, false},
        ScrollCase{"PageFromTheLastRowTakesTwentyThreeScrolls", 80, 24, 24, 1, 22 * 80, false},
        ScrollCase{"PageFromTheLastRowLosesItsStartOnTheTwentyFourth", 80, 24, 24, 1, 23 * 80,
                   true},
        ScrollCase{"PageFromRowTenKeepsNineScrolls", 80, 10, 24, 1, 8 * 80, false},
        ScrollCase{"PageFromRowTenLosesItsStartOnTheTenth", 80, 10, 24, 1, 9 * 80, true},
        ScrollCase{"NarrowWindowWrapsAtItsEdge", 40, 0, 23, 1, 40, true},
        ScrollCase{"NarrowWindowThirtyNineColumnsFit", 40, 0, 23, 1, 39, false},
        ScrollCase{"AHugeLineIsBounded", 80, 24, 24, 1, size_t{1} << 40, true}),
    test::NameOfCase());

}  // namespace
}  // namespace korvante
