// The caller's terminal must show what the model shows after every call.
// These tests feed the stream to a real terminal emulator and compare.
#include "platform/caller_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "tests/platform/teletype.h"
#include "tests/support/vterm_screen.h"

namespace korvante {
namespace {

using test::Teletype;
using test::VtermScreen;

class CallerStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { screen.AddObserver(&stream); }
  void TearDown() override { screen.RemoveObserver(&stream); }

  // Sends what is pending to the terminal; returns the bytes of this flush.
  std::string Sync() {
    const size_t before = sent.size();
    stream.Flush();
    std::string bytes = sent.substr(before);
    if (utf8Terminal) {
      term.FeedUtf8(bytes);
    } else {
      term.Feed(bytes);
    }
    return bytes;
  }
  std::string Diff(bool cursor = true) { return term.DiffAgainst(screen, 1, 24, cursor); }

  Screen screen;
  std::string sent;
  CallerStream stream{[this](std::string_view b) { sent.append(b); }};
  VtermScreen term;
  bool utf8Terminal = false;  // term reads UTF-8 (stream.SetUtf8 too)
  Teletype tty{screen};
};

class AnsiStreamTest : public CallerStreamTest {
 protected:
  void SetUp() override {
    CallerStreamTest::SetUp();
    stream.SetAnsi(true);
  }
};

TEST_F(AnsiStreamTest, TextAndCursorAgreeAfterEachFlush) {
  tty.Write("Hello, caller");
  Sync();
  EXPECT_EQ(Diff(), "");
  tty.Write("\r\nSecond line\r\n");
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(term.CursorRow(), 3);
  EXPECT_EQ(term.CursorColumn(), 1);
}

TEST_F(AnsiStreamTest, ColoursIncludingBrightAndBlinkReachTheCaller) {
  const uint8_t attrs[] = {0x07, 0x0F, 0x1E, 0x4C, 0x8A, 0xF1, 0x70, 0x0E, 0x07, 0x8F, 0x03};
  int i = 0;
  for (uint8_t a : attrs) {
    tty.attr = a;
    tty.Write(std::string("X") + static_cast<char>('a' + i++));
  }
  Sync();
  EXPECT_EQ(Diff(), "");
  // Each PC colour lands on the matching ANSI colour.
  for (int colour = 0; colour < 16; ++colour) {
    tty.attr = static_cast<uint8_t>(colour | ((7 - (colour & 7)) << 4));
    tty.Write("#");
  }
  Sync();
  EXPECT_EQ(Diff(), "");
}

TEST_F(AnsiStreamTest, AttributeIsSentOnlyWhenItChanges) {
  tty.attr = 0x1F;
  tty.Write("AAAA");
  std::string first = Sync();
  EXPECT_EQ(first.find("\x1b[", first.find('m') + 1), std::string::npos)
      << "one SGR for a run of one colour: " << first;
  tty.Write("BBBB");
  EXPECT_EQ(Sync(), "BBBB");  // no move, no colour: the caller is already there
  tty.attr = 0x1E;
  EXPECT_EQ((tty.Write("C"), Sync()), "\x1b[33mC");  // only the foreground changed
}

TEST_F(AnsiStreamTest, WritingIntoColumn80AndWrapping) {
  tty.Write(std::string(79, 'a'));
  tty.Write("Z");  // column 80: the cursor wraps to the next row
  Sync();
  EXPECT_EQ(Diff(), "");
  tty.Write("next");
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(term.RowText(2).substr(0, 4), "next");
  // A glyph in column 80 without the console's wrap: the model's cursor stays.
  screen.SetCursor(5, 80);
  screen.WriteCharAttr('Q', 0x0E);
  screen.SetCursor(6, 3);
  screen.WriteCharAttr('R', 0x0E);
  Sync();
  EXPECT_EQ(Diff(), "");
  // Back into the same row right after column 80 (the terminal waits to wrap).
  screen.SetCursor(7, 80);
  screen.WriteCharAttr('S', 0x0E);
  screen.SetCursor(7, 79);
  screen.WriteCharAttr('T', 0x0E);
  screen.SetCursor(8, 80);
  screen.WriteCharAttr('U', 0x0E);
  screen.SetCursor(8, 80);
  Sync();
  EXPECT_EQ(Diff(), "");
}

TEST_F(AnsiStreamTest, ScrollAtWindowBottomLeavesRow25Alone) {
  tty.StatusLine("STATUS 12:00 sysop line", 0x70);
  for (int i = 0; i < 40; ++i) {
    tty.attr = static_cast<uint8_t>(0x01 + (i % 7));
    tty.Write("line " + std::to_string(i) + "\r\n");
    if (i % 3 == 0) tty.StatusLine("STATUS 12:0" + std::to_string(i % 10), 0x70);
    Sync();
    ASSERT_EQ(Diff(), "") << "after line " << i;
  }
  EXPECT_EQ(term.RowText(25), std::string(80, ' ')) << "the status line is the local screen's";
  EXPECT_EQ(term.RowText(1).substr(0, 8), "line 17 ");
  // A long line wrapping at the bottom scrolls too.
  tty.Write(std::string(100, 'w'));
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(term.RowText(25), std::string(80, ' '));
}

// With ANSI a line end costs what it does on a teletype: CR LF, the line
// feed scrolling at the window's bottom; the scroll region is set once.
TEST_F(AnsiStreamTest, LineEndsAndScrollsSendOnlyWhatChanged) {
  for (int i = 0; i < 30; ++i) tty.Write("fill " + std::to_string(i) + "\r\n");
  Sync();
  ASSERT_EQ(Diff(), "");
  EXPECT_EQ((tty.Write("x\r\ny"), Sync()), "x\r\ny");
  // A line the terminal wraps itself at the bottom: CR LF for the wrap too.
  EXPECT_EQ((tty.Write("\r\n" + std::string(85, 'w')), Sync()),
            "\r\n" + std::string(80, 'w') + "\r\nwwwww");
  EXPECT_EQ(Diff(), "");
  // Mid-screen, inside the region: CR LF instead of a position.
  screen.SetCursor(5, 1);
  tty.Write("a");
  Sync();
  EXPECT_EQ((tty.Write("b\r\nc"), Sync()), "b\r\nc");
  EXPECT_EQ(Diff(), "");
  // Hundreds of scrolls later the region was sent once, at the first.
  screen.SetCursor(24, 1);
  for (int i = 0; i < 200; ++i) tty.Write("more " + std::to_string(i) + "\r\n");
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(sent.find("\x1b[1;24r"), sent.rfind("\x1b[1;24r"));
  EXPECT_EQ(sent.find("\r\r"), std::string::npos);
}

TEST_F(AnsiStreamTest, ScrollByManyLinesAndInsideASmallerFullWidthWindow) {
  for (int i = 1; i <= 24; ++i) {
    screen.SetCursor(i, 1);
    tty.Write("row" + std::to_string(i));
  }
  screen.ScrollUp(Rect{1, 1, 24, 80}, 5, 0x17);
  Sync();
  EXPECT_EQ(Diff(), "");
  screen.ScrollUp(Rect{5, 1, 10, 80}, 2, 0x20);
  Sync();
  EXPECT_EQ(Diff(), "");
  screen.SetCursor(1, 1);
  tty.Write("top");  // the scroll region must not trap the cursor
  screen.SetCursor(24, 70);
  tty.Write("bottom");
  Sync();
  EXPECT_EQ(Diff(), "");
}

TEST_F(AnsiStreamTest, NarrowRectangleScrollIsRedrawn) {
  for (int i = 1; i <= 12; ++i) {
    screen.SetCursor(i, 1);
    tty.Write(std::string(60, static_cast<char>('A' + i)));
  }
  screen.ScrollUp(Rect{2, 10, 8, 30}, 3, 0x47);
  screen.ScrollUp(Rect{9, 5, 11, 15}, 0, 0x12);
  Sync();
  EXPECT_EQ(Diff(), "");
}

TEST_F(AnsiStreamTest, ClearWindowAndClearToLineEnd) {
  tty.StatusLine("status", 0x4F);
  tty.attr = 0x1F;
  for (int i = 0; i < 30; ++i) tty.Write("some text to clear away " + std::to_string(i) + "\r\n");
  tty.attr = 0x30;
  tty.Clear();
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(term.RowText(25), std::string(80, ' '));
  tty.Write("abcdefghij");
  screen.SetCursor(1, 4);
  tty.attr = 0x50;
  tty.ClearToLineEnd();
  Sync();
  EXPECT_EQ(Diff(), "");
  // With glyphs outside the window the clear must not erase them.
  tty.window = Rect{1, 1, 10, 80};
  screen.SetCursor(20, 1);
  tty.Write("outside");
  tty.Clear();
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(term.RowText(20).substr(0, 7), "outside");
}

TEST_F(AnsiStreamTest, ColourResetIdiomKeepsTheCursor) {
  // attribute 0, write code 0, backspace: the caller's cursor must not drift.
  tty.Write("Prompt: ");
  tty.attr = 0x00;
  tty.Put(0);
  tty.Put(8);
  tty.attr = 0x07;
  tty.Write("ok");
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(sent.find('\0'), std::string::npos) << "a raw NUL would be swallowed";
}

TEST_F(AnsiStreamTest, DirectWritesSendNothing) {
  tty.Write("x");
  Sync();
  tty.StatusLine("Time on 12:01", 0x70);
  EXPECT_EQ(Sync(), "");
  tty.StatusLine("Time on 12:01", 0x70);
  EXPECT_EQ(Sync(), "");
}

TEST_F(AnsiStreamTest, AfterAChildDrewTheNextWriteRestoresPositionAndColour) {
  tty.attr = 0x1E;
  tty.Write("before");
  Sync();
  stream.Release();
  Sync();
  // The child program draws, colours and sets its own scroll region.
  term.Feed("\x1b[0;31;42m\x1b[3;12r\x1b[10;10Hchild was here");
  stream.Reset();
  tty.Write("after");
  Sync();
  EXPECT_EQ(term.At(1, 7).ch, 'a');
  EXPECT_EQ(term.At(1, 7).attr, 0x1E);
  EXPECT_EQ(term.CursorRow(), 1);
  EXPECT_EQ(term.CursorColumn(), 12);
  // The child's region is replaced before the door scrolls its window.
  screen.SetCursor(24, 1);
  tty.Write("end\r\n");
  Sync();
  EXPECT_EQ(term.DiffAgainst(screen, 1, 8, true), "");
  EXPECT_EQ(term.DiffAgainst(screen, 10, 24, true), "");
}

TEST_F(AnsiStreamTest, ReleaseGivesTheWholeScreenBackToScrolling) {
  screen.SetCursor(24, 1);
  tty.Write("x\r\n");
  Sync();
  stream.Release();
  const std::string all = sent;
  EXPECT_NE(all.rfind("\x1b[r"), std::string::npos);
  EXPECT_GT(all.rfind("\x1b[r"), all.rfind("\x1b[1;24r"));
}

TEST_F(AnsiStreamTest, RandomSequencesAgreeWithTheModel) {
  std::mt19937 rng(20240611);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 3000; ++step) {
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        std::string text;
        for (int i = pick(30); i >= 0; --i) text.push_back(static_cast<char>(' ' + pick(95)));
        tty.Write(text);
        break;
      }
      case 4: tty.Write("\r\n"); break;
      case 5: tty.attr = static_cast<uint8_t>(pick(256)); break;
      case 6: screen.SetCursor(1 + pick(24), 1 + pick(80)); break;
      case 7:
        tty.Put(8);
        tty.Put(0);
        tty.Put(8);
        break;
      case 8: tty.StatusLine("status " + std::to_string(step), 0x70); break;
      case 9:
        if (pick(10) == 0)
          tty.Clear();
        else
          tty.ClearToLineEnd();
        break;
      case 10: {
        const int top = 1 + pick(24), left = 1 + pick(80);
        const int bottom = top + pick(25 - top), right = left + pick(81 - left);
        screen.ScrollUp(Rect{top, left, bottom, right}, pick(4), static_cast<uint8_t>(pick(256)));
        break;
      }
      case 11: tty.Put(static_cast<uint8_t>(0x80 + pick(128))); break;
    }
    if (pick(4) == 0) {
      Sync();
      ASSERT_EQ(Diff(), "") << "step " << step;
    }
  }
  Sync();
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(term.RowText(25), std::string(80, ' '));
}

// ---- a UTF-8 terminal

// Every glyph from 80h (accents, box and block characters) shows as the model
// holds it, with ANSI and in plain text; ASCII goes out as it is.
TEST_F(CallerStreamTest, Utf8TerminalShowsEveryHighGlyphAsItsCharacter) {
  utf8Terminal = true;
  stream.SetUtf8(true);
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    stream.SetAnsi(ansi);
    tty.Write("\r\nCaf\x82 plain text\r\n");
    for (int code = 0x80; code <= 0xFF; ++code) {
      tty.Put(static_cast<uint8_t>(code));
      if (code % 64 == 63) tty.Write("\r\n");
    }
    const std::string bytes = Sync();
    EXPECT_EQ(Diff(ansi), "");
    EXPECT_NE(bytes.find("Caf\xC3\xA9 plain text"), std::string::npos);
    EXPECT_NE(bytes.find("\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x94\x82"),
              std::string::npos);                              // ░▒▓│
    EXPECT_NE(bytes.find("\xE2\x96\x88"), std::string::npos);  // █
  }
}

// ---- a caller whose terminal echoes what is typed

// Glyphs the caller's terminal already shows are not sent again, and what
// follows still lands where the model has it.
TEST_F(CallerStreamTest, GlyphsTheCallerEchoedAreNotSentAgain) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    stream.SetAnsi(ansi);
    tty.Write("\r\nName: ");
    Sync();
    term.Feed("Ann");  // the client's own echo
    stream.SetEchoedByCaller(true);
    tty.Write("Ann");
    stream.SetEchoedByCaller(false);
    EXPECT_EQ(Sync().find("Ann"), std::string::npos);
    tty.Write("\r\nnext line");
    Sync();
    EXPECT_EQ(Diff(ansi), "");
  }
}

// ---- plain text: no escape sequences ever

TEST_F(CallerStreamTest, PlainTextLinesBackspaceBellAndClear) {
  tty.Write("Hello\r\nWorld");
  tty.Put(8);
  tty.Put(7);
  tty.Write("D\r\n");
  tty.Clear();
  tty.Write("X");
  stream.Flush();
  EXPECT_EQ(sent, "Hello\r\nWorld\b\aD\r\n\f\rX");
}

// A form feed clears a teletype but is only a line feed to others (libvterm
// among them): either way the text after a clear starts in column 1.
TEST_F(CallerStreamTest, PlainTextAfterAClearStartsInColumnOne) {
  tty.Write("first line\r\nsecond, left in the middle");
  Sync();
  const int rowBefore = term.CursorRow();
  tty.Clear();
  tty.Write("after");
  Sync();
  EXPECT_EQ(term.CursorRow(), rowBefore + 1);
  EXPECT_EQ(term.RowText(term.CursorRow()).substr(0, 6), "after ");
  EXPECT_EQ(term.CursorColumn(), 6);
  // In a window that does not start at column 1 the column is still right.
  tty.window = Rect{5, 11, 20, 70};
  tty.Clear();
  tty.Write("inside");
  Sync();
  EXPECT_EQ(term.RowText(term.CursorRow()).substr(0, 16), "          inside");
}

// Line ends are CR LF and nothing more, wherever the line ends: mid-screen,
// at the window's bottom (where the line feed scrolls) and after a line the
// terminal wrapped itself.
TEST_F(CallerStreamTest, PlainLineEndsAreExactlyCrLf) {
  struct Case {
    const char* name;
    int startRow;
    std::string text;
    std::string bytes;
  };
  const std::string w80(80, 'w');
  const std::vector<Case> cases = {
      {"mid-screen", 3, "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"empty lines", 3, "a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
      {"at the bottom", 24, "last\r\nnext\r\nmore", "last\r\nnext\r\nmore"},
      {"wrapped line", 3, w80 + "tail\r\nnext", w80 + "tail\r\nnext"},
      {"wrapped at the bottom", 24, w80 + "tail\r\nnext", w80 + "tail\r\nnext"},
      // The terminal may still wait in column 80: its line feed needs a CR.
      {"line of exactly 80", 3, w80 + "\r\nnext", w80 + "\r\nnext"},
      {"80 at the bottom", 24, w80 + "\r\nnext", w80 + "\r\nnext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen model;
    std::string out;
    CallerStream plain{[&out](std::string_view b) { out.append(b); }};
    model.SetCursor(c.startRow, 1);
    model.AddObserver(&plain);
    Teletype typer{model};
    typer.Write(c.text);
    plain.Flush();
    model.RemoveObserver(&plain);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(out.find("\r\r"), std::string::npos);
    // On a terminal the text after the last line end starts in column 1.
    VtermScreen view;
    view.Feed(out);
    const std::string tail = c.text.substr(c.text.rfind('\n') + 1);
    EXPECT_EQ(view.RowText(view.CursorRow()).substr(0, tail.size() + 1), tail + " ");
    EXPECT_EQ(view.CursorColumn(), static_cast<int>(tail.size()) + 1);
  }
}

// Teletype output only (no jumps, no clears): a plain caller's terminal the
// window's height shows what the model shows, long lines wrapped included.
TEST_F(CallerStreamTest, PlainTeletypeOutputMatchesTheModel) {
  VtermScreen window(24, 80);
  std::mt19937 rng(4242);
  for (int line = 0; line < 300; ++line) {
    int length = static_cast<int>(rng() % 200);
    if (length % 80 == 0 && length != 0) ++length;  // the terminals differ on a line of exactly 80
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (line + i) % 26));
    tty.Write(text);
    if (rng() % 4 != 0) tty.Write("\r\n");
    const size_t before = sent.size();
    stream.Flush();
    window.Feed(sent.substr(before));
    if (rng() % 2 == 0) continue;
    ASSERT_EQ(window.DiffAgainst(screen, 1, 24, true), "") << "line " << line;
  }
  EXPECT_EQ(sent.find("\r\r"), std::string::npos);
}

TEST_F(CallerStreamTest, PlainTextNeverSendsEscapesOrNul) {
  std::mt19937 rng(7);
  for (int step = 0; step < 2000; ++step) {
    switch (rng() % 8) {
      case 0: tty.Write("text "); break;
      case 1: tty.Write("\r\n"); break;
      case 2: tty.attr = static_cast<uint8_t>(rng()); break;
      case 3: screen.SetCursor(1 + rng() % 24, 1 + rng() % 80); break;
      case 4:
        tty.Put(0);
        tty.Put(8);
        break;
      case 5: tty.Clear(); break;
      case 6: tty.ClearToLineEnd(); break;
      case 7: tty.Put(27); break;  // an ESC glyph is shown, never sent
    }
  }
  stream.Flush();
  EXPECT_EQ(sent.find('\x1b'), std::string::npos);
  EXPECT_EQ(sent.find('\0'), std::string::npos);
}

// A run goes to the caller a word at a time: every length, with a code the
// terminal would act on at any place, sends what glyph-by-glyph output sends.
TEST(CallerStreamRunTest, RunsSendWhatSingleGlyphsSend) {
  const uint8_t odd[] = {0x00, 0x01, 0x1B, 0x1F, 0x7F, 0x20, 0x7E, 0x80, 0xFF};
  for (bool ansi : {true, false}) {
    for (int length = 1; length <= 80; ++length) {
      for (uint8_t code : odd) {
        for (int at = 0; at < length; at += (length < 24 ? 1 : 5)) {
          std::vector<uint8_t> text;
          for (int i = 0; i < length; ++i)
            text.push_back(i == at ? code : static_cast<uint8_t>('A' + (i * 7) % 26));
          auto send = [&](bool asRun) {
            std::string out;
            Screen screen;
            CallerStream stream{[&out](std::string_view b) { out.append(b); }};
            stream.SetAnsi(ansi);
            screen.AddObserver(&stream);
            screen.SetCursor(7, 81 - length);
            if (asRun) {
              screen.WriteRun(text.data(), length, 0x1E);
            } else {
              for (int i = 0; i < length; ++i) {
                screen.SetCursor(7, 81 - length + i);
                screen.WriteCharAttr(text[static_cast<size_t>(i)], 0x1E);
              }
            }
            screen.SetCursor(8, 1);
            stream.Flush();
            screen.RemoveObserver(&stream);
            return out;
          };
          ASSERT_EQ(send(true), send(false))
              << "ansi " << ansi << " length " << length << " code " << int{code} << " at " << at;
        }
      }
    }
  }
}

TEST_F(CallerStreamTest, PlainScrollAtTheBottomIsALineFeed) {
  screen.SetCursor(24, 1);
  tty.Write("last\r\nnew");
  stream.Flush();
  EXPECT_EQ(sent, "last\r\nnew");
}

TEST_F(CallerStreamTest, PlainClearToLineEndOverwritesWhatTheCallerHas) {
  tty.Write("abcdef");
  screen.SetCursor(1, 3);
  tty.ClearToLineEnd();
  stream.Flush();
  EXPECT_EQ(sent, "abcdef\b\b\b\b    \b\b\b\b");
  term.Feed(sent);
  EXPECT_EQ(term.RowText(1).substr(0, 6), "ab    ");
  EXPECT_EQ(term.CursorColumn(), 3);
}

TEST_F(CallerStreamTest, DroppedStreamSendsNothingMore) {
  stream.SetAnsi(true);
  tty.Write("sent");
  stream.Flush();
  stream.Drop();
  tty.Write("lost");
  stream.Flush();
  stream.Release();
  EXPECT_EQ(sent.find("lost"), std::string::npos);
  EXPECT_NE(sent.find("sent"), std::string::npos);
}

TEST(SgrSequenceTest, TurningBoldOrBlinkOffResets) {
  EXPECT_EQ(SgrSequence(0x07, -1), "\x1b[0;37;40m");
  EXPECT_EQ(SgrSequence(0x0F, 0x07), "\x1b[1m");
  EXPECT_EQ(SgrSequence(0x07, 0x0F), "\x1b[0;37;40m");
  EXPECT_EQ(SgrSequence(0x8C, 0x07), "\x1b[1;5;31m");
  EXPECT_EQ(SgrSequence(0x1E, 0x9E), "\x1b[0;1;33;44m");
  EXPECT_EQ(SgrSequence(0x21, 0x21), "");
  EXPECT_EQ(SgrSequence(0x0B, 0x07, true), "\x1b[96m");
}

}  // namespace
}  // namespace korvante
