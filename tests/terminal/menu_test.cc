// The command menu in its plain and lightbar forms.
#include "terminal/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/console.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::ExitCodeOf;
using test::TerminalTest;

// KeyPress pairs a character with its scan code. The arrow keys carry character 0, so only the
// scan code tells them apart.
constexpr KeyPress kEnter{13, 0x1C};
constexpr KeyPress kEscape{27, 0x01};
constexpr KeyPress kLeft{0, 0x4B};
constexpr KeyPress kRight{0, 0x4D};

// MenuPrompt waits for a key, so a test queues its keys first, then calls it and reads the choice,
// colours and cursor back from the fake screen.
class MenuTest : public TerminalTest {
 protected:
  // The base set-up comes first because it installs the platform and console that SetWindow works
  // on. The 24-row window also lets ShutDownRan notice when an exit handler restores 25 rows.
  void SetUp() override {
    TerminalTest::SetUp();
    SetWindow(1, 1, 80, 24);
  }
  // The order of adding gives the choice numbers 1 to 4. In the lightbar each name gets a blank on
  // both sides, so the items are 7, 5, 6 and 6 columns wide and start at columns 1, 8, 13 and 19.
  void AddMainMenu() {
    AddMenuItem("Begin", "Begin Bimodem Transfer");
    AddMenuItem("New", "New Files List");
    AddMenuItem("Help", "Display Help");
    AddMenuItem("Quit", "Quit to Test BBS");
  }
  void Keys(const std::vector<KeyPress>& keys) {
    for (const KeyPress& key : keys) fake().PushKey(key);
  }
  // Columns first..last of a row all in one attribute.
  void ExpectAttr(int row, int first, int last, uint8_t attr) {
    for (int c = first; c <= last; ++c) EXPECT_EQ(At(row, c).attr, attr) << "column " << c;
  }
};

TEST_F(MenuTest, PlainPromptLine) {
  AddMainMenu();
  Keys({{'b'}});
  EXPECT_EQ(MenuPrompt(false), 1);
  EXPECT_EQ(Row(1).substr(0, 38), "B)egin, N)ew, H)elp, Q)uit  (?=Help): ");
  ExpectAttr(1, 1, 38, test::kNormal);
  // The prompt is 38 columns wide with its trailing blank. Column 39 therefore also shows that the
  // chosen key was not echoed.
  EXPECT_EQ(CursorColumn(), 39);
}

TEST_F(MenuTest, PlainKeys) {
  struct Case {
    const char* name;
    std::vector<KeyPress> keys;
    uint8_t choice;
  } cases[] = {
      {"enter chooses the last item", {kEnter}, 4},
      {"escape chooses the last item", {kEscape}, 4},
      {"lower-case hot key", {{'h'}}, 3},
      {"upper-case hot key", {{'N'}}, 2},
      {"digits, blanks and arrows ignored", {{'1'}, {' '}, kRight, kLeft, {8}, {'x'}, {'q'}}, 4},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty menu and a fresh console. Otherwise the previous case's
    // choice would decide which item the prompt begins with, and the expected row starts with
    // Begin.
    FreeMenu();
    InitConsole();
    SetWindow(1, 1, 80, 24);
    ClearWindow();
    AddMainMenu();
    Keys(c.keys);
    EXPECT_EQ(MenuPrompt(false), c.choice) << c.name;
    EXPECT_EQ(RowTrimmed(1), "B)egin, N)ew, H)elp, Q)uit  (?=Help):") << c.name << ": no echo";
    EXPECT_EQ(RowTrimmed(2), "") << c.name;
    // An empty queue proves that the ignored keys were read and dropped, not left for the next
    // prompt.
    EXPECT_FALSE(KeyWaiting()) << c.name;
  }
}

// The prompt line is rotated, but the numbers stay with the items: after choice 2 it begins with
// New and wraps round to Begin, and Q still returns 4.
TEST_F(MenuTest, PlainPromptStartsWithTheLastChoice) {
  AddMainMenu();
  Keys({{'n'}});
  EXPECT_EQ(MenuPrompt(false), 2);
  ClearWindow();
  Keys({{'q'}});
  EXPECT_EQ(MenuPrompt(false), 4);
  EXPECT_EQ(RowTrimmed(1), "N)ew, H)elp, Q)uit, B)egin  (?=Help):");
  ClearWindow();
  Keys({kEnter});  // Enter still means the last item added, not the last drawn
  EXPECT_EQ(MenuPrompt(false), 4);
  EXPECT_EQ(RowTrimmed(1), "Q)uit, B)egin, N)ew, H)elp  (?=Help):");
}

// Names are filled up with a blank and dots to column 20, so all descriptions start at column 22.
// The second prompt is 13 characters and a blank, which puts the cursor on column 15.
TEST_F(MenuTest, QuestionMarkListsTheMenu) {
  AddMainMenu();
  Keys({{'?'}, {'h'}});
  EXPECT_EQ(MenuPrompt(false), 3);
  EXPECT_EQ(RowTrimmed(1), "B)egin, N)ew, H)elp, Q)uit  (?=Help):");
  EXPECT_EQ(RowTrimmed(2), "");
  EXPECT_EQ(RowTrimmed(3), "Begin .............. Begin Bimodem Transfer");
  EXPECT_EQ(RowTrimmed(4), "New ................ New Files List");
  EXPECT_EQ(RowTrimmed(5), "Help ............... Display Help");
  EXPECT_EQ(RowTrimmed(6), "Quit ............... Quit to Test BBS");
  EXPECT_EQ(RowTrimmed(7), "");
  EXPECT_EQ(RowTrimmed(8), "Enter Choice:");
  EXPECT_EQ(CursorColumn(), 15);
}

TEST_F(MenuTest, LightbarDrawing) {
  AddMainMenu();
  // MoveCursor takes the column first, while Row, At and ExpectAttr take the row first: this is
  // column 1 of row 3.
  MoveCursor(1, 3);
  Keys({kEnter});
  EXPECT_EQ(MenuPrompt(true), 1);
  EXPECT_EQ(Row(3).substr(0, 24), " Begin  New  Help  Quit ");
  ExpectAttr(3, 1, 7, test::kBar);          // the selected item
  EXPECT_EQ(At(3, 9).attr, test::kAlert);   // N of New
  ExpectAttr(3, 10, 12, test::kPrompt);     // "ew "
  EXPECT_EQ(At(3, 14).attr, test::kAlert);  // H of Help
  EXPECT_EQ(At(3, 20).attr, test::kAlert);  // Q of Quit
  EXPECT_EQ(RowTrimmed(4), "Begin Bimodem Transfer");
  ExpectAttr(4, 1, 22, test::kAlert);
  // The colour reset: attribute 0, cursor just after the selected item.
  EXPECT_EQ(TextAttribute(), 0);
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 8);
}

TEST_F(MenuTest, LightbarKeys) {
  struct Case {
    const char* name;
    std::vector<KeyPress> keys;
    uint8_t choice;
    int barColumn;  // where the bar stands afterwards
  } cases[] = {
      {"right moves on", {kRight, kEnter}, 2, 8},
      {"blank moves on", {{' '}, {' '}, kEnter}, 3, 13},
      {"left from the first wraps to the last", {kLeft, kEnter}, 4, 19},
      {"backspace moves back", {{8}, {8}, kEnter}, 3, 13},
      {"right from the last wraps to the first", {kLeft, kRight, kEnter}, 1, 1},
      {"escape takes the last item", {kRight, kEscape}, 4, 19},
      {"hot key chooses at once", {{'h'}}, 3, 13},
      {"alt-g gives B", {kRight, {0, 0x22}}, 1, 1},
      {"question mark does nothing", {{'?'}, kEnter}, 1, 1},
      {"other keys ignored", {{'7'}, {'x'}, {0, 0x3B}, kEnter}, 1, 1},
  };
  // Cases that expect choice 1 or 4 after a kRight start from New, so the result must come from
  // the key that follows and not from the starting item.
  for (const Case& c : cases) {
    FreeMenu();
    InitConsole();
    SetWindow(1, 1, 80, 24);
    ClearWindow();
    AddMainMenu();
    Keys(c.keys);
    EXPECT_EQ(MenuPrompt(true), c.choice) << c.name;
    EXPECT_EQ(At(1, c.barColumn).attr, test::kBar) << c.name;
    // Only the chosen item is in the bar colours: " Begin " is 7 wide, " New " 5.
    const int width = c.barColumn == 1 ? 7 : c.barColumn == 8 ? 5 : 6;
    // The four items fill columns 1 to 24 exactly, so counting bar cells over that range finds a
    // bar left behind on an item the selection has moved off.
    int bars = 0;
    for (int column = 1; column <= 24; ++column) bars += At(1, column).attr == test::kBar;
    EXPECT_EQ(bars, width) << c.name;
    EXPECT_EQ(RowTrimmed(2).empty(), false) << c.name;
    EXPECT_FALSE(KeyWaiting()) << c.name;
  }
}

TEST_F(MenuTest, LightbarStartsOnThePreviousChoiceAndShowsItsDescription) {
  AddMainMenu();
  Keys({{'h'}});
  EXPECT_EQ(MenuPrompt(true), 3);
  ClearWindow();
  // Enter takes the item under the bar here, whereas in the plain form it takes the last item
  // added.
  Keys({kEnter});
  EXPECT_EQ(MenuPrompt(true), 3);
  // Columns do not move; the bar is on Help.
  EXPECT_EQ(Row(1).substr(0, 24), " Begin  New  Help  Quit ");
  ExpectAttr(1, 13, 18, test::kBar);
  EXPECT_EQ(RowTrimmed(2), "Display Help");
}

TEST_F(MenuTest, DescriptionRowIsClearedBetweenItems) {
  AddMainMenu();
  // Without clearing, the longer texts would show through: row 2 would end up as "Display
  // HelpstTransfer".
  Keys({kRight, kRight, kEnter});  // Begin Bimodem Transfer, then shorter texts
  EXPECT_EQ(MenuPrompt(true), 3);
  EXPECT_EQ(RowTrimmed(2), "Display Help");
}

// The search for a hot key starts after the selected item, but the number returned is that of the
// first item with the letter. The bar's position is remembered separately from that number, so the
// second prompt starts on Browse although 1 was returned.
TEST_F(MenuTest, SameFirstLetterMovesOnButReturnsTheFirstNumber) {
  AddMenuItem("Begin", "First B");
  AddMenuItem("Browse", "Second B");
  AddMenuItem("Quit", "Leave");
  Keys({{'b'}});
  EXPECT_EQ(MenuPrompt(true), 1);
  ExpectAttr(1, 8, 15, test::kBar);  // the bar went on to Browse
  EXPECT_EQ(RowTrimmed(2), "Second B");
  Keys({{'b'}});  // from Browse the next B is Begin, past Quit
  EXPECT_EQ(MenuPrompt(true), 1);
  ExpectAttr(1, 1, 7, test::kBar);
  Keys({{'b'}});
  EXPECT_EQ(MenuPrompt(false), 1);
}

// The description needs a row below the bar. On row 24 the window scrolls once, moving "above"
// from row 23 to 22 and the menu from 24 to 23.
TEST_F(MenuTest, LightbarOnTheLastRowMakesRoomForTheDescription) {
  AddMainMenu();
  MoveCursor(1, 23);
  Write("above");
  MoveCursor(1, 24);
  Keys({kEnter});
  EXPECT_EQ(MenuPrompt(true), 1);
  EXPECT_EQ(RowTrimmed(22), "above");
  EXPECT_EQ(Row(23).substr(0, 24), " Begin  New  Help  Quit ");
  EXPECT_EQ(RowTrimmed(24), "Begin Bimodem Transfer");
}

TEST_F(MenuTest, NamesAndDescriptionsAreCutAndTheMenuHoldsTwelve) {
  AddMenuItem("Abcdefghijklmnopq", std::string(40, 'd'));
  // The long name is item 1 and B to L become items 2 to 12, which fills the menu before M and N.
  for (char c = 'B'; c <= 'N'; ++c) AddMenuItem(std::string(1, c) + "x", "item");
  AddMenuItem("", "no name");
  Keys({{'?'}, {'l'}});
  EXPECT_EQ(MenuPrompt(false), 12);
  // The prompt line takes rows 1 and 2; the list starts after an empty line.
  EXPECT_EQ(RowTrimmed(4), "Abcdefghijklmno .... " + std::string(30, 'd'));
  EXPECT_EQ(RowTrimmed(15), "Lx ................. item");
  EXPECT_EQ(RowTrimmed(16), "");
  // The thirteenth (M) and fourteenth (N) were not added.
  Keys({{'m'}, {'n'}, {'a'}});
  EXPECT_EQ(MenuPrompt(false), 1);
}

// No key is queued, so the call must return without waiting. Items count from 1, which leaves 0
// free to mean no choice.
TEST_F(MenuTest, EmptyMenuReturnsAtOnce) {
  EXPECT_EQ(MenuPrompt(true), 0);
  EXPECT_EQ(MenuPrompt(false), 0);
}

TEST_F(MenuTest, TimeLimitEndsTheMenuWait) {
  AddMainMenu();
  MutableConfig().timeLimit = 1;
  // No key is queued and the inactivity limit is off, so only the time limit can end this wait.
  EXPECT_EQ(ExitCodeOf([] { MenuPrompt(true); }), 0);
  EXPECT_TRUE(ShutDownRan());
}

}  // namespace
}  // namespace korvante
