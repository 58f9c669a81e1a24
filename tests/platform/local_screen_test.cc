// The sysop's local view drawn from the screen model.
#include "platform/local_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"
#include "tests/platform/teletype.h"
#include "tests/support/vterm_screen.h"

namespace korvante {
namespace {

using test::Teletype;
using test::VtermScreen;

// Compares what a terminal shows with the screen model it is drawn from. Tests change screen
// directly or through tty, then Sync flushes local, whose callback appends the bytes to sent, and
// feeds the new ones to term. DiffAgainst returns an empty string when rows 1 to 25 match. The
// members screen and sent are declared before local, which is built on them.
class LocalScreenTest : public ::testing::Test {
 protected:
  std::string Sync() {
    // sent keeps growing, so its old length marks where this flush begins; a flush without changes
    // gives an empty string.
    const size_t before = sent.size();
    local.Flush();
    std::string bytes = sent.substr(before);
    term.FeedUtf8(bytes);
    return bytes;
  }
  Screen screen;
  std::string sent;
  LocalScreen local{screen, [this](std::string_view b) { sent.append(b); }, true};
  VtermScreen term;
  Teletype tty{screen};
};

TEST_F(LocalScreenTest, WholeScreenIncludingTheStatusLine) {
  tty.attr = 0x1E;
  tty.Write("Korvante \xC4\xC4\xB3 caf\x82 \x01");
  // 8Ch is blink (80h) plus foreground Ch, bright red, on black.
  tty.attr = 0x8C;
  tty.Write("\r\nblinking bright red");
  tty.StatusLine("User: SYSOP   Time left: 42", 0x70);
  Sync();
  EXPECT_EQ(term.DiffAgainst(screen, 1, 25, true, true), "");
  EXPECT_EQ(term.RowText(25).substr(0, 11), "User: SYSOP");
  EXPECT_NE(sent.find("\xE2\x94\x80"), std::string::npos) << "CP437 C4h as U+2500 in UTF-8";
  EXPECT_NE(sent.find("\xE2\x98\xBA"), std::string::npos) << "01h as the smiley";
}

TEST_F(LocalScreenTest, OnlyChangesAreSent) {
  tty.Write("hello");
  tty.StatusLine("Time 12:00", 0x70);
  Sync();
  tty.StatusLine("Time 12:00", 0x70);  // refreshed with the same text
  EXPECT_EQ(Sync(), "");
  tty.StatusLine("Time 12:01", 0x70);
  std::string bytes = Sync();
  EXPECT_EQ(bytes.find("Time"), std::string::npos) << "only the changed digit: " << bytes;
  EXPECT_NE(bytes.find('1'), std::string::npos);
  EXPECT_EQ(term.DiffAgainst(screen, 1, 25, true, true), "");
}

TEST_F(LocalScreenTest, ScrollsAndClearsAreRedrawnFromTheModel) {
  for (int i = 0; i < 40; ++i) {
    tty.attr = static_cast<uint8_t>(i * 7);
    tty.Write("line " + std::to_string(i) + "\r\n");
    // Flushing on every fifth line lets several scrolls pile up between flushes.
    if (i % 5 == 0) Sync();
  }
  Sync();
  EXPECT_EQ(term.DiffAgainst(screen, 1, 25, true, true), "");
  tty.Clear();
  Sync();
  EXPECT_EQ(term.DiffAgainst(screen, 1, 25, true, true), "");
}

TEST_F(LocalScreenTest, InvalidateRedrawsAfterSomeoneElseDrew) {
  tty.Write("door text");
  Sync();
  // Fed straight to the terminal, behind local's back: the model is unchanged, so without
  // Invalidate the next flush would have nothing to send.
  term.FeedUtf8("\x1b[2J\x1b[5;5Hchild");
  local.Invalidate();
  Sync();
  EXPECT_EQ(term.DiffAgainst(screen, 1, 25, true, true), "");
}

TEST(LocalScreenPlainTest, NonUtf8TerminalGetsBytes) {
  Screen screen;
  std::string sent;
  LocalScreen local(
      screen, [&](std::string_view b) { sent.append(b); }, false);
  screen.WriteCharAttr(0xC4, 0x07);
  screen.SetCursor(1, 2);
  screen.WriteCharAttr(0x1B, 0x07);  // an ESC glyph must not start a sequence
  local.Flush();
  EXPECT_NE(sent.find('\xC4'), std::string::npos);
  EXPECT_EQ(sent.find("\x1b\x1b"), std::string::npos);
  // E2h leads the UTF-8 form of the line glyph (E2 94 80), so its absence shows that C4h went out
  // unconverted.
  EXPECT_EQ(sent.find("\xE2"), std::string::npos);
}

}  // namespace
}  // namespace korvante
