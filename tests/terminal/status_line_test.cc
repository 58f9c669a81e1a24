// The sysop's status line on row 25.
#include "terminal/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/console.h"
#include "terminal/input.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::TerminalTest;

// Draws the sysop's line for a made-up user and reads row 25 back field by field. The text comes
// from the user record, the configuration and the clock, so these are set before DrawStatusLine is
// called. Later waits for a key rewrite just the minutes-used field, which makes the fixed column
// of every field part of what is tested.
class StatusLineTest : public TerminalTest {
 protected:
  UserRecord User(const std::string& name, int16_t level, int16_t fileLevel) {
    UserRecord user;
    user.setUserName(name);
    user.setUserLevel(level);
    user.setFileLevel(fileLevel);
    return user;
  }
};

// The clock stands 12 minutes after the 10:00 logon, which gives the 12 in front of the limit of
// 45. Offsets into the row count from 0 and screen columns from 1, so offset 56 is column 57. The
// field widths add up to exactly 80.
TEST_F(StatusLineTest, StatusLineColumns) {
  SystemConfig& config = MutableConfig();
  config.timeLimit = 45;
  config.nodeNumber = 3;
  SetClock(10, 12, 0);
  DrawStatusLine(User("Jane Doe", 10, 255));
  std::string row = Row(25);
  EXPECT_EQ(row.substr(0, 7), " User: ");
  EXPECT_EQ(row.substr(7, 26), PadRight("Jane Doe", 26));
  EXPECT_EQ(row.substr(33, 8), "Access: ");
  EXPECT_EQ(row.substr(41, 3), " 10");
  EXPECT_EQ(row.substr(44, 1), "/");
  EXPECT_EQ(row.substr(45, 3), "255");
  EXPECT_EQ(row.substr(48, 8), "  Time: ");
  EXPECT_EQ(row.substr(56, 4), "  12");
  EXPECT_EQ(row.substr(60, 1), "/");
  EXPECT_EQ(row.substr(61, 4), "  45");
  EXPECT_EQ(row.substr(65, 6), " Node ");
  EXPECT_EQ(row.substr(71, 3), "3  ");
  EXPECT_EQ(row.substr(74, 6), "sacnl ");
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(At(25, column).attr, test::kBar) << column;
  }
  // Local only: nothing of it reaches the caller.
  EXPECT_EQ(fake().CallerOutput().find("User:"), std::string::npos);
}

TEST_F(StatusLineTest, StatusLineSetsTheWorkWindow) {
  DrawStatusLine(User("A", 1, 1));
  EXPECT_EQ(WindowHeight(), 24);
  EXPECT_EQ(WindowWidth(), 80);
  EXPECT_EQ(screen().CursorRow(), 1);
  EXPECT_EQ(screen().CursorColumn(), 1);
  // Thirty lines are more than the 24-row window holds, so it scrolls; row 25 lies outside the
  // window and must stay put.
  for (int i = 0; i < 30; ++i) WriteLine("scrolling");
  EXPECT_EQ(Row(25).substr(0, 7), " User: ");
}

TEST_F(StatusLineTest, StatusFlagsAllSet) {
  SystemConfig& config = MutableConfig();
  config.statusFlagS = config.statusFlagA = config.statusFlagC = config.statusFlagN = 1;
  config.statusFlagI = 1;
  DrawStatusLine(User("A", 1, 1));
  EXPECT_EQ(Row(25).substr(74, 6), "SACNlI");
}

TEST_F(StatusLineTest, EachFlagHasItsOwnColumn) {
  SystemConfig& config = MutableConfig();
  config.statusFlagA = 1;
  config.statusFlagN = 1;
  DrawStatusLine(User("A", 1, 1));
  EXPECT_EQ(Row(25).substr(74, 6), "sAcNl ");
}

// A full-width name leaves no blank before "Access: ", since the gap seen with shorter names is
// only padding.
TEST_F(StatusLineTest, NameOfTwentySixFillsItsField) {
  std::string name(26, 'N');
  DrawStatusLine(User(name, 1, 1));
  EXPECT_EQ(Row(25).substr(7, 34), name + "Access: ");
}

// Each field is cut to its width, so every later field keeps its columns
// and the minutes-used refresh lands in its own field.
TEST_F(StatusLineTest, WideValuesAreCutToTheirFields) {
  SystemConfig& config = MutableConfig();
  config.timeLimit = 10000;
  config.nodeNumber = 1234;
  config.statusFlagI = 1;
  WriteDirect(std::string(80, '#'), 24, 1, 0x07);
  // Values lose their right-hand end: -100 shows as -10, 10000 as 1000, node 1234 as 123, and the
  // name keeps 26 of its 30 letters.
  DrawStatusLine(User(std::string(30, 'W'), -100, 1));
  std::string row = Row(25);
  EXPECT_EQ(row.size(), 80u);
  EXPECT_EQ(row.substr(7, 26), std::string(26, 'W'));
  EXPECT_EQ(row.substr(33, 11), "Access: -10");
  EXPECT_EQ(row.substr(44, 4), "/  1");
  EXPECT_EQ(row.substr(48, 8), "  Time: ");
  EXPECT_EQ(row.substr(60, 5), "/1000");
  EXPECT_EQ(row.substr(65, 9), " Node 123");
  EXPECT_EQ(row.substr(74), "sacnlI");
  EXPECT_EQ(Row(24), std::string(80, '#'));  // nothing spills onto another row
  // The refresh of a wait writes columns 57-60 only.
  fake().TypeAfterTicks(2, "x");
  // The key arrives two ticks late so that the call really waits and refreshes the minutes.
  WaitForKey(true);
  EXPECT_EQ(Row(25).substr(56, 4), "   0");
  EXPECT_EQ(Row(25).substr(60, 5), "/1000");
  EXPECT_EQ(Row(25).substr(48, 8), "  Time: ");
}

TEST_F(StatusLineTest, TimeUsedStartsAtZeroAndGrowsAtPrompts) {
  DrawStatusLine(User("A", 1, 1));
  EXPECT_EQ(Row(25).substr(56, 4), "   0");
  // 125 seconds are two full minutes and a part that is not counted. The line is not drawn again
  // here, so the 2 can only come from the wait itself.
  fake().TypeAfterTicks(static_cast<uint32_t>(125 * kTicksPerSecond), "x");  // 10:02:05
  WaitForKey(true);
  EXPECT_EQ(Row(25).substr(56, 4), "   2");
  EXPECT_EQ(At(25, 57).attr, test::kBar);
}

}  // namespace
}  // namespace korvante
