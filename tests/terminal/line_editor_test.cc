// Reading one line with echo and backspace.
#include "terminal/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/console.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::ExitCodeOf;
using test::TerminalTest;

// Feeds keys to ReadLine() and checks both the text it returns and what it echoed. Keys come in as
// finished key presses through PushKey(), or as raw bytes of the caller's stream through Type(),
// and must be queued before the call: ReadLine() returns only on Enter or Escape, and without one
// of them it waits until a session limit ends the program. Text and echo are compared separately
// because they can differ.
class LineEditorTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    SetWindow(1, 1, 80, 24);
  }
};

TEST_F(LineEditorTest, TypedLines) {
  // For the blanks case, the keys " a b " give the text "a b", yet the echo keeps the leading
  // blank, as trimming happens only in the result. In the first case the ninth key is dropped, but
  // Enter is still accepted on the full line.
  struct Case {
    const char* name;
    std::vector<KeyPress> keys;
    uint8_t max;
    bool upper;
    std::string result;
    std::string echo;  // row 1 afterwards, trailing blanks dropped
  } cases[] = {
      {"nine keys at eight",
       {{'A'}, {'B'}, {'C'}, {'D'}, {'E'}, {'F'}, {'G'}, {'H'}, {'I'}, {13}},
       8,
       true,
       "ABCDEFGH",
       "ABCDEFGH"},
      {"backspace on empty writes nothing", {{8}, {8}, {'x'}, {13}}, 10, false, "x", "x"},
      {"backspace erases", {{'a'}, {'b'}, {8}, {'c'}, {13}}, 10, false, "ac", "ac"},
      {"escape keeps the text", {{'h'}, {'i'}, {27}}, 10, false, "hi", "hi"},
      {"blanks trimmed, inner kept",
       {{' '}, {'a'}, {' '}, {'b'}, {' '}, {13}},
       10,
       false,
       "a b",
       " a b"},
      {"upper", {{'a'}, {'b'}, {'c'}, {13}}, 10, true, "ABC", "ABC"},
      {"as typed", {{'a'}, {'B'}, {'c'}, {13}}, 10, false, "aBc", "aBc"},
      {"extended keys and tab ignored",
       {{0, 0x48}, {0, 0x4B}, {0, 0x3B}, {9}, {'z'}, {0, 0x4D}, {13}},
       10,
       false,
       "z",
       "z"},
      {"high and control codes ignored", {{0x81}, {127}, {1}, {'q'}, {13}}, 10, true, "Q", "Q"},
      {"enter at once", {{13}}, 10, false, "", ""},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh console and an empty row 1, or the echo of the case before would be
    // compared; the window is set again after the console's restart.
    InitConsole();
    SetWindow(1, 1, 80, 24);
    ClearWindow();
    for (const KeyPress& key : c.keys) fake().PushKey(key);
    std::string text;
    ReadLine(text, c.max, c.upper);
    EXPECT_EQ(text, c.result) << c.name;
    EXPECT_EQ(RowTrimmed(1), c.echo) << c.name;
    EXPECT_EQ(CursorRow(), 1) << c.name << ": no line end is written";
    // Nothing may be left over: the key that ends the line is consumed, and so is the scan code of
    // each ignored extended key.
    EXPECT_FALSE(KeyWaiting()) << c.name;
  }
}

// From a UTF-8 terminal the platform hands on code page 437 codes: those
// from 80h are typed characters, each one of max, and backspace takes a
// whole one off.
TEST_F(LineEditorTest, Utf8CallerTypesCharactersOutsideAscii) {
  fake().SetCallerUtf8(true);
  fake().Type("Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x88");    // Café ░█
  fake().Type("\xC3\xBC\x7F\xC3\xA8\xC3\xA8\xC3\xA8\r");  // ü, DEL, then è three times
  std::string text;
  // The first seven characters fill 7 of the 9 places; ü makes 8 and DEL takes it back to 7. Two è
  // reach 9, and the third is dropped.
  ReadLine(text, 9, false);
  EXPECT_EQ(text, "Caf\x82 \xB0\xDB\x8A\x8A");
  EXPECT_EQ(RowTrimmed(1), "Caf\x82 \xB0\xDB\x8A\x8A");
  fake().Flush();
  // The text holds one code page byte for each character, while the echo goes back to the caller
  // as UTF-8.
  EXPECT_NE(fake().CallerOutput().find("Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x88"), std::string::npos);
  // A lower-case letter outside ASCII is kept as typed, also with upper.
  InitConsole();
  SetWindow(1, 1, 80, 24);
  // Split so that the 'a' is not read as another digit of the hex escape before it.
  fake().Type(
      "\xC3\xA9"
      "a\r");
  ReadLine(text, 8, true);
  EXPECT_EQ(text,
            "\x82"
            "A");
}

// A caller whose terminal echoes itself gets no second echo; the screen
// holds the text all the same.
TEST_F(LineEditorTest, CallerWhoEchoesIsNotSentTheTypedTextAgain) {
  fake().SetCallerEchoes(true);
  Write("Name: ");
  // The prompt is sent and forgotten first, so the stream checked below holds only what ReadLine()
  // caused.
  fake().Flush();
  fake().ClearCallerOutput();
  fake().Type("Ann\r");
  std::string text;
  ReadLine(text, 10, false);
  fake().Flush();
  EXPECT_EQ(text, "Ann");
  EXPECT_EQ(RowTrimmed(1), "Name: Ann");
  EXPECT_EQ(fake().CallerOutput().find("Ann"), std::string::npos) << fake().CallerOutput();
}

TEST_F(LineEditorTest, BackspaceMovesTheCursorBack) {
  for (char ch : std::string("abc")) fake().PushKey(KeyPress{static_cast<uint8_t>(ch)});
  fake().PushKey(KeyPress{8});
  fake().PushKey(KeyPress{13});
  std::string text;
  ReadLine(text, 10, false);
  // Three letters put the cursor in column 4; the backspace brings it back to 3, where the 'c'
  // stood.
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(RowTrimmed(1), "ab");
}

TEST_F(LineEditorTest, EchoIsInTheCurrentColour) {
  SetTextAttribute(0x1A);
  fake().PushKey(KeyPress{'w'});
  fake().PushKey(KeyPress{13});
  std::string text;
  ReadLine(text, 10, false);
  EXPECT_EQ(At(1, 1).attr, 0x1A);
}

TEST_F(LineEditorTest, TheTimeLimitStillEndsAWaitMidLine) {
  MutableConfig().inactivityTimeout = 1;
  fake().PushKey(KeyPress{'a'});
  std::string text;
  // No Enter is queued, so after the 'a' the wait runs into the one-minute inactivity limit and
  // the program exits with code 0.
  EXPECT_EQ(ExitCodeOf([&] { ReadLine(text, 10, false); }), 0);
  EXPECT_TRUE(ShutDownRan());
}

TEST_F(LineEditorTest, ArrowFromTheCallerStreamIsIgnored) {
  // ESC [ D is the left arrow and must be taken as one key: a lone Escape would end the line with
  // just "a", and loose bytes would add "[D" to the text.
  fake().Type("a\x1b[Db\r");
  std::string text;
  ReadLine(text, 10, false);
  EXPECT_EQ(text, "ab");
}

}  // namespace
}  // namespace korvante
