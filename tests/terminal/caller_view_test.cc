// What the caller's terminal shows after the terminal operations: the caller
// stream fed into a real terminal emulator must agree with the node's screen.
#include <gtest/gtest.h>

#include <string>

#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/line_editor.h"
#include "terminal/menu.h"
#include "terminal/paging.h"
#include "terminal/status_line.h"
#include "terminal/text_file.h"
#include "tests/support/vterm_screen.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::TerminalTest;
using test::VtermScreen;

// Compares two pictures of the same output: the node's own screen model, and a terminal emulator
// fed with the bytes sent to the caller. A test draws through the terminal functions, then Diff()
// replays the recorded stream into a fresh emulator, while Term() feeds one that lives as long as
// the test, for looking at single rows and cells. Call Diff() before Term(): Term() empties the
// recorded stream, and a later replay would lack everything drawn before.
class CallerViewTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    fake().SetCallerAnsi(true);
    UserRecord user;
    user.setUserName("Caller");
    DrawStatusLine(user);  // rows 1-24 become the work window
  }
  // The caller's terminal after everything sent so far.
  std::string Diff() {
    // Output still held back must reach the stream first, or the emulator would lag behind the
    // screen.
    fake().Flush();
    VtermScreen term;
    term.Feed(fake().CallerOutput());
    // Row 25 is left out, as it holds the node's status line. An empty result means that the two
    // agree.
    return term.DiffAgainst(screen(), 1, 24);
  }
  VtermScreen& Term() {
    fake().Flush();
    term_.Feed(fake().CallerOutput());
    // term_ keeps its state between calls, so bytes already fed must go or the next call would
    // draw them twice.
    fake().ClearCallerOutput();
    return term_;
  }
  VtermScreen term_;
};

TEST_F(CallerViewTest, ScrollingWindowAndTheLastColumn) {
  for (int i = 1; i <= 30; ++i) {
    SetTextColor(i % 16);
    WriteLine("line " + std::to_string(i));
  }
  Write(std::string(80, '='));  // a full row: wraps and scrolls at the bottom
  // 79 dashes leave the cursor in column 80, so the next glyph fills the row and wraps once more.
  Write(std::string(79, '-'));
  WriteChar(0);  // code 0 in the last column
  EXPECT_EQ(Diff(), "");
  // Diff() does not look at row 25, so this checks that the scrolling above it left the status
  // line in place.
  EXPECT_EQ(RowTrimmed(25).substr(0, 13), " User: Caller");
}

TEST_F(CallerViewTest, ClearAndClearToLineEnd) {
  SetTextAttribute(0x1F);
  Write("some text on the first row");
  ClearWindow();
  Write(std::string(60, 'x'));
  SetTextAttribute(0x20);
  MoveCursor(10, 1);
  ClearToLineEnd();
  EXPECT_EQ(Diff(), "");
}

TEST_F(CallerViewTest, LineEditorEcho) {
  // "ab", delete, "c" leaves "ac"; of the four deletes that follow, two erase and two meet an
  // empty line. The literal is split because a hex escape swallows hex digits: "\x7fc" would be a
  // single escape.
  fake().Type(
      "ab\x7f"
      "c\x7f\x7f\x7f\x7f"
      "xyz\r");
  std::string text;
  ReadLine(text, 8, true);
  EXPECT_EQ(text, "XYZ");
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(Term().RowText(1).substr(0, 4), "XYZ ");
}

TEST_F(CallerViewTest, LightbarMenuAndItsColourReset) {
  AddMenuItem("Begin", "Begin Bimodem Transfer");
  AddMenuItem("New", "New Files List");
  AddMenuItem("Help", "Display Help");
  AddMenuItem("Quit", "Quit to Test BBS");
  WriteLine("Title");
  WriteLine();
  // Right, right, left, Enter: the bar goes from item 1 to 2, 3 and back to 2.
  fake().Type("\x1b[C\x1b[C\x1b[D\r");
  EXPECT_EQ(MenuPrompt(true), 2);
  EXPECT_EQ(Diff(), "");
  VtermScreen& term = Term();
  EXPECT_EQ(term.RowText(4).substr(0, 14), "New Files List");
  EXPECT_EQ(term.At(3, 9).attr, test::kBar);
  EXPECT_EQ(term.CursorRow(), 3);
  EXPECT_EQ(term.CursorColumn(), 13);
}

TEST_F(CallerViewTest, TextFileWithColoursAndAPause) {
  std::string text;
  for (int i = 1; i <= 30; ++i) {
    text += "\\YEline \\LB" + std::to_string(i) + "\\BI blink\\IV inverse\\NO plain\r\n";
  }
  WriteHostFile("SHOW.TXT", text);
  fake().Type(" ");
  ShowTextFile("C:\\SHOW.TXT", true);
  EXPECT_EQ(Diff(), "");
}

TEST_F(CallerViewTest, MorePromptIsGoneForTheCaller) {
  WriteLine("first");
  fake().Type("x");
  uint8_t counter = 24;
  MorePrompt(counter);
  Write("next");
  EXPECT_EQ(Diff(), "");
  // The blanks after "next" matter: they show that no rest of the prompt stays behind the new
  // text.
  EXPECT_EQ(Term().RowText(2).substr(0, 10), "next      ");
}

TEST_F(CallerViewTest, PlainCallerSeesTheText) {
  fake().SetCallerAnsi(false);
  // SetUp() drew with ANSI on; dropping those bytes leaves only what is sent to a plain caller.
  fake().ClearCallerOutput();
  AddMenuItem("Begin", "Begin Bimodem Transfer");
  AddMenuItem("Quit", "Quit to Test BBS");
  // '?' lists the items and brings up a second prompt; 'q' then picks item 2, in lower case
  // although the menu shows "Q)uit".
  fake().Type("?q");
  EXPECT_EQ(MenuPrompt(false), 2);
  VtermScreen& term = Term();
  EXPECT_EQ(term.RowText(1).substr(0, 27), "B)egin, Q)uit  (?=Help):   ");
  EXPECT_EQ(term.RowText(3).substr(0, 43), "Begin .............. Begin Bimodem Transfer");
  EXPECT_EQ(term.RowText(6).substr(0, 14), "Enter Choice: ");
  EXPECT_EQ(fake().CallerOutput().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace korvante
