// Display text files: colour codes, includes and paging.
#include "terminal/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "terminal/console.h"
#include "tests/support/pause_screens.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::CountOf;
using test::ExitCodeOf;
using test::TerminalTest;

class TextFileTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    SetWindow(1, 1, 80, 24);
  }
  void Show(const std::string& content) {
    WriteHostFile("SHOW.TXT", content);
    ShowTextFile("C:\\SHOW.TXT", false);
  }
  static size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;  // only counted
      ++n;
    }
    return n;
  }
};

TEST_F(TextFileTest, ColourCodesChangeTheColourAndAreNotShown) {
  SetTextAttribute(0x4F);  // normalColor is set as a colour: the background stays
  Show("Hello \\YEworld\\NO!\r\n");
  EXPECT_EQ(RowTrimmed(1), "Hello world!");
  EXPECT_EQ(At(1, 1).attr, 0x47);
  EXPECT_EQ(At(1, 7).attr, 0x4E);
  EXPECT_EQ(At(1, 11).attr, 0x4E);
  EXPECT_EQ(At(1, 12).attr, test::kNormal);  // NO sets the whole byte
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(TextFileTest, CodeTable) {
  struct Case {
    const char* code;  // the two characters after the backslash
    uint8_t before;
    uint8_t after;
  } cases[] = {
      {"BK", 0x17, 0x10}, {"bk", 0x17, 0x10}, {"BL", 0x07, 0x01}, {"GR", 0x07, 0x02},
      {"CY", 0x07, 0x03}, {"RD", 0x07, 0x04}, {"MG", 0x07, 0x05}, {"BR", 0x07, 0x06},
      {"GY", 0x00, 0x07}, {"DG", 0x07, 0x08}, {"LB", 0x07, 0x09}, {"LG", 0x07, 0x0A},
      {"LC", 0x07, 0x0B}, {"lr", 0x07, 0x0C}, {"LM", 0x07, 0x0D}, {"YE", 0x87, 0x0E},
      {"WH", 0x27, 0x2F}, {"BI", 0x07, 0x87},  // light grey starts blinking
      {"BI", 0x17, 0x97},                      // background kept
      {"IV", 0x0E, 0xE0},                      // yellow on black: black on brown, blink bit set
      {"IV", 0x07, 0x70}, {"K ", 0x17, 0x10},  // straddling: p 2, colour 0
      {" B", 0x17, 0x11},                      // p 3, colour 1
      {"H ", 0x17, 0x17},                      // p 47: swallowed, no effect
      {"I ", 0x17, 0x17},                      // p 50
      {" N", 0x17, 0x17},                      // p 51
      {"O ", 0x17, 0x17},                      // p 53
      {" I", 0x17, 0x17},                      // p 54
  };
  for (const Case& c : cases) {
    InitConsole();
    SetWindow(1, 1, 80, 24);
    ClearWindow();
    // The display starts by setting normalColor as a text colour, which keeps
    // the background: together they give the attribute before the code.
    SetTextAttribute(c.before);
    MutableConfig().normalColor =
        static_cast<uint8_t>((c.before & 0x0F) | ((c.before & 0x80) ? 16 : 0));
    WriteHostFile("CODE.TXT", std::string("\\") + c.code + "x\r\n");
    ShowTextFile("C:\\CODE.TXT", false);
    EXPECT_EQ(RowTrimmed(1), "x") << c.code;
    EXPECT_EQ(At(1, 1).attr, c.after) << c.code << " from " << std::hex << int(c.before);
  }
}

TEST_F(TextFileTest, NoRestoresTheWholeNormalAttribute) {
  MutableConfig().normalColor = 0x1B;
  Show("\\IV\\LRa\\NOb\r\n");
  EXPECT_EQ(RowTrimmed(1), "ab");
  EXPECT_EQ(At(1, 1).attr, 0x3C);  // IV: B0h; LR keeps the background, blink off
  EXPECT_EQ(At(1, 2).attr, 0x1B);
}

TEST_F(TextFileTest, UnknownCodeAndLoneBackslashesAreShown) {
  Show("a\\XYb\r\nend\\\r\nnear\\Y\r\nE\\\\BLz\r\n");
  EXPECT_EQ(RowTrimmed(1), "a\\XYb");
  EXPECT_EQ(RowTrimmed(2), "end\\");
  EXPECT_EQ(RowTrimmed(3), "near\\Y");  // no code is formed with the next line
  EXPECT_EQ(RowTrimmed(4), "E\\z");     // a shown backslash, then a real code
  EXPECT_EQ(At(4, 3).attr, 0x01);
  EXPECT_EQ(At(3, 6).attr, test::kNormal);
}

TEST_F(TextFileTest, ColoursCarryAcrossLines) {
  Show("\\LGgreen\r\nstill\r\n");
  EXPECT_EQ(At(2, 1).attr, 0x0A);
}

TEST_F(TextFileTest, LineEndsLongLinesAndEndOfFileMark) {
  Show(std::string(100, 'L') +
       "\r\nnext\rcr only\nlf only\r\n\r\nlast\x1A"
       "hidden\r\n");
  EXPECT_EQ(Row(1), std::string(80, 'L'));
  EXPECT_EQ(RowTrimmed(2), "");  // the 80-column line wrapped before its line end
  EXPECT_EQ(RowTrimmed(3), "next");
  EXPECT_EQ(RowTrimmed(4), "cr only");
  EXPECT_EQ(RowTrimmed(5), "lf only");
  EXPECT_EQ(RowTrimmed(6), "");
  EXPECT_EQ(RowTrimmed(7), "last");
  EXPECT_EQ(RowTrimmed(8), "");
  EXPECT_EQ(CursorRow(), 8);
}

TEST_F(TextFileTest, FileWithoutFinalLineEndAndEmptyFile) {
  Show("only");
  EXPECT_EQ(RowTrimmed(1), "only");
  EXPECT_EQ(CursorRow(), 2);
  ClearWindow();
  Show("");
  EXPECT_EQ(CursorRow(), 1);
  Show("\x1A");
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(TextFileTest, MissingFile) {
  Write("x");
  ShowTextFile("C:\\NOPE.TXT", true);  // cleared first
  EXPECT_EQ(RowTrimmed(1), "Could not find C:\\NOPE.TXT");
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 27);
}

TEST_F(TextFileTest, ClearFirst) {
  Write("old text");
  WriteHostFile("A.TXT", "new\r\n");
  ShowTextFile("C:\\A.TXT", true);
  EXPECT_EQ(RowTrimmed(1), "new");
  ShowTextFile("C:\\A.TXT", false);
  EXPECT_EQ(RowTrimmed(2), "new");
}

TEST_F(TextFileTest, IncludeShowsTheFileInPlace) {
  WriteHostFile("TEXT/NEWS.TXT", "news 1\r\n\\LCnews 2\r\n");
  Show("\\BLbefore\r\n%%NEWS.TXT\r\nafter\r\n");
  EXPECT_EQ(RowTrimmed(1), "before");
  EXPECT_EQ(RowTrimmed(2), "news 1");
  EXPECT_EQ(At(2, 1).attr, test::kNormal);  // the include line set normalColor
  EXPECT_EQ(RowTrimmed(3), "news 2");
  EXPECT_EQ(RowTrimmed(4), "after");
  EXPECT_EQ(At(4, 1).attr, 0x0B);  // the included file's colour stays in force
}

// Blanks after the name in an include line do not belong to it.
TEST_F(TextFileTest, IncludeLineWithTrailingBlanksFindsItsFile) {
  WriteHostFile("TEXT/NEWS.TXT", "news\r\n");
  Show("%%NEWS.TXT \r\n%%NEWS.TXT\t \t\r\n%%GONE.TXT  \r\n");
  EXPECT_EQ(RowTrimmed(1), "news");
  EXPECT_EQ(RowTrimmed(2), "news");
  EXPECT_EQ(RowTrimmed(3), "<GONE.TXT not found>");
}

TEST_F(TextFileTest, IncludeKeepsTheBackground) {
  WriteHostFile("TEXT/IN.TXT", "in\r\n");
  Show("\\IV\\RDx\r\n%%IN.TXT\r\n");
  // IV from 07h gives 70h, RD 74h; the include sets the foreground only.
  EXPECT_EQ(At(1, 1).attr, 0x74);
  EXPECT_EQ(At(2, 1).attr, 0x77);
}

TEST_F(TextFileTest, MissingIncludeIsNamedInTheAlertColour) {
  Show("a\r\n%%NEWS.TXT\r\nb\r\nxy%%Z.TXT\r\n");
  EXPECT_EQ(RowTrimmed(1), "a");
  EXPECT_EQ(RowTrimmed(2), "<NEWS.TXT not found>");
  EXPECT_EQ(At(2, 1).attr, test::kAlert);
  EXPECT_EQ(RowTrimmed(3), "b");
  // The name is always taken from the third character on.
  EXPECT_EQ(RowTrimmed(4), "<%%Z.TXT not found>");
}

TEST_F(TextFileTest, IncludesNestAndASelfIncludeStops) {
  WriteHostFile("TEXT/ONE.TXT", "one\r\n%%TWO.TXT\r\none end\r\n");
  WriteHostFile("TEXT/TWO.TXT", "two\r\n");
  WriteHostFile("TEXT/LOOP.TXT", "loop\r\n%%LOOP.TXT\r\n");
  Show("%%ONE.TXT\r\n%%LOOP.TXT\r\ndone\r\n");
  EXPECT_EQ(RowTrimmed(1), "one");
  EXPECT_EQ(RowTrimmed(2), "two");
  EXPECT_EQ(RowTrimmed(3), "one end");
  // The shown file and seven levels of LOOP.TXT, then a clear line.
  for (int row = 4; row <= 10; ++row) EXPECT_EQ(RowTrimmed(row), "loop") << row;
  EXPECT_EQ(RowTrimmed(11), "<LOOP.TXT nested too deeply>");
  EXPECT_EQ(At(11, 1).attr, test::kAlert);
  EXPECT_EQ(RowTrimmed(12), "done");
}

// The window holds 24 rows: the 24th line's line end would scroll the first
// away unseen, so the pause comes after 23 lines, also across includes.
TEST_F(TextFileTest, PausesWhenTheWindowIsFullAcrossIncludes) {
  std::string top;
  for (int i = 1; i <= 20; ++i) top += "line " + std::to_string(i) + "\r\n";
  top += "%%MORE.TXT\r\n";
  std::string more;
  for (int i = 21; i <= 30; ++i)
    more += (i == 22 ? std::string() : "line " + std::to_string(i)) + "\r\n";
  WriteHostFile("TEXT/MORE.TXT", more);
  MutableConfig().inactivityTimeout = 1;  // no key: the pause ends the door
  EXPECT_EQ(ExitCodeOf([&] { Show(top); }), 0);
  // 23 lines were shown (the empty line 22 counts), then "--more--".
  int more_row = 0;
  for (int row = 1; row <= 24; ++row) {
    if (RowTrimmed(row) == "--more--") more_row = row;
  }
  ASSERT_NE(more_row, 0);
  // The inactivity message followed; "--more--" is above it and line 23 above that.
  EXPECT_EQ(RowTrimmed(more_row - 1), "line 23");
  EXPECT_EQ(RowTrimmed(more_row - 2), "");
  EXPECT_EQ(RowTrimmed(more_row - 3), "line 21");
  EXPECT_EQ(fake().CallerOutput().find("line 24"), std::string::npos);
}

// A line of 80 columns takes two rows (the wrap at column 80, then the line
// end); the colour codes take none. At every "--more--" the caller's
// terminal still shows the first line written since the previous pause,
// with and without colour.
class TextFileWideLinesTest : public TextFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TextFileWideLinesTest, FirstLineSincePreviousPauseIsOnScreenAtEveryPause) {
  fake().SetCallerAnsi(GetParam());
  // Every line ends in "end": 80 columns, 74 columns written in 80 bytes
  // with two colour codes, 79 columns, a short line.
  const char* const kBodies[] = {"", "\\YE\\NO", "-", "short"};
  std::string text;
  for (int i = 1; i <= 60; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "L%02d:", i);
    const std::string body = kBodies[i % 4];
    std::string line = std::string(tag) + body;
    if (body != "short") line += std::string(77 - line.size(), 'x');
    if (body == "-") line.pop_back();
    text += line + "end\r\n";
  }
  for (int i = 1; i <= 40; ++i) fake().TypeAfterTicks(static_cast<uint32_t>(5 * i), "x");
  Show(text);
  fake().Flush();
  const std::string out = fake().CallerOutput();
  EXPECT_EQ(CountOf(out, "end"), 60);
  const std::vector<test::PauseView> pauses = test::PauseViews(out, test::LineTag{"L", 2, ":"});
  ASSERT_GE(pauses.size(), 3u);
  EXPECT_EQ(test::PausesThatLostTheirFirstLine(pauses), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFileWideLinesTest, ::testing::Bool(), test::AnsiOrPlain());

TEST_F(TextFileTest, PauseWipesItsRowAndTheNextLineTakesIt) {
  std::string text;
  for (int i = 1; i <= 26; ++i) text += "line " + std::to_string(i) + "\r\n";
  // The key arrives while the pause waits (one typed ahead would be taken
  // by the abort check of the lines before it).
  fake().TypeAfterTicks(1, "x");
  Show(text);
  EXPECT_FALSE(KeyWaiting());
  // Line 24 ended on row 24 and scrolled once; the prompt stood on row 24
  // and line 25 was written over it.
  EXPECT_EQ(RowTrimmed(21), "line 24");
  EXPECT_EQ(RowTrimmed(22), "line 25");
  EXPECT_EQ(RowTrimmed(23), "line 26");
  EXPECT_EQ(RowTrimmed(24), "");
  for (int row = 1; row <= 24; ++row) EXPECT_NE(RowTrimmed(row), "--more--");
}

// "--more--" is written in the alert colour; the lines after it keep the
// colour the file had set, not the prompt's.
TEST_F(TextFileTest, ColourInForceOutlastsThePause) {
  std::string text = "\\LG";
  for (int i = 1; i <= 26; ++i) text += "line " + std::to_string(i) + "\r\n";
  text += "\\IVafter\r\n";
  fake().TypeAfterTicks(1, "x");
  Show(text);
  ASSERT_EQ(RowTrimmed(21), "line 25");
  EXPECT_EQ(At(21, 1).attr, 0x0A);
  EXPECT_EQ(At(22, 1).attr, 0x0A);
  EXPECT_EQ(RowTrimmed(23), "after");
  EXPECT_EQ(At(23, 1).attr, 0xA0);  // IV works from the restored colour
}

// The notice of a missing include takes a row of the page like a line.
TEST_F(TextFileTest, MissingIncludeNoticeTakesALineOfThePage) {
  std::string text;
  for (int i = 1; i <= 22; ++i) text += "line\r\n";
  text += "%%GONE.TXT\r\n";  // the 23rd row of the window
  text += "after\r\n";       // the pause comes before this one
  MutableConfig().inactivityTimeout = 1;
  EXPECT_EQ(ExitCodeOf([&] { Show(text); }), 0);
  int more_row = 0;
  for (int row = 1; row <= 24; ++row) {
    if (RowTrimmed(row) == "--more--") more_row = row;
    EXPECT_NE(RowTrimmed(row), "after") << row;
  }
  ASSERT_NE(more_row, 0);
  EXPECT_EQ(RowTrimmed(more_row - 1), "<GONE.TXT not found>");
  EXPECT_EQ(RowTrimmed(more_row - 2), "line");
  EXPECT_EQ(fake().CallerOutput().find("after"), std::string::npos);
}

// A file that only includes itself, several times: the notices page like
// lines, so the display waits for the caller instead of writing millions.
TEST_F(TextFileTest, SelfIncludeWithoutShownLinesPauses) {
  std::string loop;
  for (int i = 0; i < 8; ++i) loop += "%%LOOP.TXT\r\n";
  WriteHostFile("TEXT/LOOP.TXT", loop);
  MutableConfig().inactivityTimeout = 1;
  EXPECT_EQ(ExitCodeOf([&] { Show("%%LOOP.TXT\r\n"); }), 0);
  int notices = 0;
  bool paused = false;
  for (int row = 1; row <= 24; ++row) {
    if (RowTrimmed(row) == "<LOOP.TXT nested too deeply>") ++notices;
    if (RowTrimmed(row) == "--more--") paused = true;
  }
  EXPECT_TRUE(paused);
  EXPECT_GE(notices, 15);
  fake().Flush();
  EXPECT_LT(fake().CallerOutput().size(), 4000u);
}

// The files one display opens are bounded in all, not only in depth: of
// 100 includes of one file, 63 are shown (64 files with the shown one), the
// rest are named.
TEST_F(TextFileTest, IncludesOpenedInAllAreBounded) {
  WriteHostFile("TEXT/ONE.TXT", "one\r\n");
  std::string text;
  for (int i = 0; i < 100; ++i) text += "%%ONE.TXT\r\n";
  // A key for each pause, arriving while it waits.
  for (uint32_t i = 1; i <= 10; ++i) fake().TypeAfterTicks(i, "x");
  Show(text);
  fake().Flush();
  const std::string out = fake().CallerOutput();
  size_t shown = 0, refused = 0;
  for (size_t at = out.find("one"); at != std::string::npos; at = out.find("one", at + 1)) ++shown;
  const std::string notice = "<ONE.TXT not shown, too many includes>";
  for (size_t at = out.find(notice); at != std::string::npos; at = out.find(notice, at + 1))
    ++refused;
  EXPECT_EQ(shown, 63u);
  EXPECT_EQ(refused, 37u);
}

// Space or Ctrl-C while the file is shown stops it, as in the listings; one
// typed during the pause or at once after it stops it before the next line.
TEST_F(TextFileTest, AbortKeyStopsTheDisplay) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
  // The pause before line 24 takes the x; the space after it stops the display.
  fake().TypeAfterTicks(1, "x ");
  Show(text);
  fake().Flush();
  const std::string out = fake().CallerOutput();
  EXPECT_NE(out.find("^C"), std::string::npos);
  EXPECT_NE(out.find("line 23"), std::string::npos);
  EXPECT_EQ(out.find("line 24"), std::string::npos);
}

// A display that needs no key still obeys the time limit.
TEST_F(TextFileTest, TimeLimitEndsTheDisplay) {
  MutableConfig().timeLimit = 1;  // used up: less than a minute beyond this one
  std::string text;
  for (int i = 1; i <= 10; ++i) text += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ExitCodeOf([&] { Show(text); }), 0);
  fake().Flush();
  const std::string out = fake().CallerOutput();
  EXPECT_NE(out.find("Your time limit has been exceeded..."), std::string::npos);
  EXPECT_EQ(out.find("line 1"), std::string::npos);
  EXPECT_TRUE(ShutDownRan());
}

TEST_F(TextFileTest, FilesAreClosedOnEveryPath) {
  WriteHostFile("TEXT/LOOP.TXT", "%%LOOP.TXT\r\n");
  size_t before = OpenDescriptors();
  Show("%%LOOP.TXT\r\n");
  EXPECT_EQ(OpenDescriptors(), before);

  std::string text;
  for (int i = 1; i <= 30; ++i) text += "%%IN.TXT\r\n";
  WriteHostFile("TEXT/IN.TXT", "x\r\n");
  MutableConfig().inactivityTimeout = 1;
  EXPECT_EQ(ExitCodeOf([&] { Show(text); }), 0);  // ended at a pause, inside an include
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace korvante
