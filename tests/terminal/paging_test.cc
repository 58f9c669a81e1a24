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

TEST_F(PagingTest, MorePromptShowsItsTextWhileWaiting) {
  SetWindow(1, 1, 80, 24);
  MutableConfig().inactivityTimeout = 1;
  uint8_t counter = 5;
  EXPECT_EQ(ExitCodeOf([&] { MorePrompt(counter); }), 0);
  EXPECT_EQ(RowTrimmed(1), "--more--");
  EXPECT_EQ(At(1, 1).attr, test::kAlert);
}

}  // namespace
}  // namespace korvante
