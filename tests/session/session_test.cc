// The door session on the fake platform: start-up and its early end, the
// main menu, the closing summary and the help screen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/version.h"
#include "session/help.h"
#include "session/main_menu.h"
#include "session/session.h"
#include "session/summary.h"
#include "terminal/console.h"
#include "terminal/menu.h"
#include "terminal/modules.h"
#include "tests/support/bbs_world.h"
#include "tests/support/sysop_log_file.h"
#include "tests/support/temp_dir.h"
#include "formats/result_file.h"
#include "transfer/run_state.h"

namespace korvante {
namespace {

using test::BbsWorld;
using test::CountOf;
using test::ExitCodeOf;

// Row() comparisons use this text without a trailing blank, while the checks on CallerOutput()
// look for "(?=Help): " with one. The items stand in their first order; after a choice the prompt
// starts with another item and this constant no longer matches.
const char* const kPlainMenu = "B)egin, N)ew, H)elp, Q)uit  (?=Help):";
const char* const kNoTime = "You do not have enough time to run this door.  Sorry.";

// ---- FormatThousands

struct ThousandsCase {
  int32_t n;
  const char* text;
};

// The cases cover both sides of a group boundary. 999 stays whole and 1000 gains a comma, while
// -123 must not become "-,123" because the sign is not a digit of the group.
class FormatThousandsTest : public ::testing::TestWithParam<ThousandsCase> {};

TEST_P(FormatThousandsTest, GroupsDigitsByThree) {
  EXPECT_EQ(FormatThousands(GetParam().n), GetParam().text);
}

// The test name is built from n alone, and gtest needs unique names within a suite, so a new case
// must not repeat an n. The smallest int32_t is listed because its positive value does not fit in
// int32_t: negating it in that type overflows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatThousandsTest,
    ::testing::Values(ThousandsCase{0, "0"}, ThousandsCase{999, "999"},
                      ThousandsCase{1000, "1,000"}, ThousandsCase{1234567, "1,234,567"},
                      ThousandsCase{100000, "100,000"}, ThousandsCase{123456, "123,456"},
                      ThousandsCase{-5, "-5"}, ThousandsCase{-123, "-123"},
                      ThousandsCase{-1234, "-1,234"},
                      ThousandsCase{std::numeric_limits<int32_t>::max(), "2,147,483,647"},
                      ThousandsCase{std::numeric_limits<int32_t>::min(), "-2,147,483,648"}),
    [](const auto& info) { return test::CaseName(info.param.n); });

// ---- the pieces with the modules started as start-up starts them

class SessionPartsTest : public ::testing::Test {
 protected:
  // Help files, environment settings and the program path are put in place before this call where
  // a test needs them, while the transfer totals are set after it.
  void Start() { world.StartPieces(CurrentRun().caller); }

  BbsWorld world;
};

TEST_F(SessionPartsTest, SummaryOfARunWithoutTransfers) {
  Start();
  CurrentRun().downloadedK = 0;
  CurrentRun().uploadedK = 0;
  ShowSummary(CurrentRun());
  // Entry i is screen row i + 1. The indents follow from centring within 79 columns: (79 - 29) / 2
  // = 25 for the thanks line and (79 - 13) / 2 = 33 for the version line. Changing either text,
  // even just the version, changes its indent.
  std::vector<std::string> expected = {
      "",
      std::string(25, ' ') + "Thank you for using Korvante!",
      "",
      "",
      "Transfer statistic for this session:",
      "",
      " Total Kilobytes Downloaded   :       0",
      " Total Kilobytes Uploaded     :       0",
      "                               --------",
      " Total Kilobytes Exchanged    :       0",
      "",
      "",
      "Updating your download/upload statistics:",
      "",
      " Adding 0 kilobytes to your download credits...",
      " Adding 0 kilobytes to your upload credits...",
      "",
      "",
      std::string(33, ' ') + "Korvante v1.0",
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(world.Row(static_cast<int>(i) + 1), expected[i]) << "row " << i + 1;
  }
  // The centred lines stop at column 79: the version line leaves the next
  // row empty and the cursor at its start, with no extra line feed.
  EXPECT_EQ(CursorRow(), 20);
  // Nineteen rows are expected above, so the cursor rests on row 20. An extra line feed after the
  // version line would put it on row 21.
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(SessionPartsTest, SummaryFiguresAndColours) {
  Start();
  CurrentRun().downloadedK = 123456;
  CurrentRun().uploadedK = 9876543;
  ShowSummary(CurrentRun());
  // The figure is right-aligned in seven columns, which "123,456" fills exactly. "9,876,543" has
  // nine characters and must widen the line instead of being cut.
  EXPECT_EQ(world.Row(7), " Total Kilobytes Downloaded   : 123,456");
  EXPECT_EQ(world.Row(8), " Total Kilobytes Uploaded     : 9,876,543");
  EXPECT_EQ(world.Row(10), " Total Kilobytes Exchanged    : 9,999,999");
  EXPECT_EQ(world.Row(15), " Adding 123,456 kilobytes to your download credits...");
  EXPECT_EQ(world.Row(16), " Adding 9,876,543 kilobytes to your upload credits...");
  // At() takes the row first and counts both from 1. The label with its colon fills columns 1 to
  // 31 and a blank follows, so the figure starts at 33. On row 15 " Adding " is eight characters,
  // so the figure takes columns 9 to 15 and "kilobytes" begins at 17.
  const Screen& s = world.fake->screen();
  EXPECT_EQ(s.At(2, 30).attr, 14);   // titleColor
  EXPECT_EQ(s.At(5, 1).attr, 10);    // subtitleColor
  EXPECT_EQ(s.At(7, 2).attr, 7);     // normalColor label
  EXPECT_EQ(s.At(7, 33).attr, 12);   // alertColor figure
  EXPECT_EQ(s.At(10, 33).attr, 11);  // dataColor total
  EXPECT_EQ(s.At(15, 9).attr, 12);
  EXPECT_EQ(s.At(15, 17).attr, 7);
}

TEST_F(SessionPartsTest, SummaryTotalDoesNotOverflow) {
  Start();
  // The largest int32_t plus 10 does not fit in an int32_t. The total must stop at 2,147,483,647,
  // not wrap to a negative figure.
  CurrentRun().downloadedK = std::numeric_limits<int32_t>::max();
  CurrentRun().uploadedK = 10;
  ShowSummary(CurrentRun());
  EXPECT_EQ(world.Row(10), " Total Kilobytes Exchanged    : 2,147,483,647");
}

std::string NumberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + "\r\n";
  return text;
}

TEST_F(SessionPartsTest, HelpComesFromTheProgramsDirectoryWithPaging) {
  // Two files of the same name hold different text, so the output shows which directory was read.
  // The node's directory, which is the door's home directory elsewhere in these tests, must not be
  // the one used.
  world.WriteTextFile("DOORS/KORVANTE.HLP", NumberedLines(30));
  world.WriteTextFile("BBS/NODE1/KORVANTE.HLP", "Wrong help file\r\n");
  Start();
  // One key answers the pause and the later one answers the closing prompt. The delays keep the
  // second key from arriving before the first pause has been answered.
  world.fake->TypeAfterTicks(5, "x");
  world.fake->TypeAfterTicks(10, "x");
  // ExitCodeOf gives -1 here because ShowHelp returns to its caller. A help screen that ended the
  // door would give an exit code instead.
  EXPECT_EQ(ExitCodeOf([] { ShowHelp(); }), -1);
  std::string out = world.fake->CallerOutput();
  EXPECT_EQ(CountOf(out, "Wrong help file"), 0);
  size_t more = out.find("--more--");
  // Without a pause there is no offset to compare the lines with, so the test stops here. The
  // offsets are positions in the byte stream sent to the caller, which keeps lines that have
  // already scrolled off the screen.
  ASSERT_NE(more, std::string::npos);
  // A full window (23 lines and the pause's row) pauses before line 24.
  EXPECT_LT(out.find("Line 23\r\n"), more);
  EXPECT_GT(out.find("Line 24\r\n"), more);
  EXPECT_GT(out.find("ENTER"), out.find("Line 30"));
}

TEST_F(SessionPartsTest, MissingHelpFileNamesThePathThenTheEnterPrompt) {
  Start();
  world.fake->TypeAfterTicks(5, "x");
  EXPECT_EQ(ExitCodeOf([] { ShowHelp(); }), -1);
  EXPECT_EQ(world.Row(1), "Could not find C:\\DOORS\\KORVANTE.HLP");
  EXPECT_EQ(world.Row(2), "Press [ENTER]:");
}

using test::SysopLogFile;

// Beside the program first, then the installed share directory; a
// KORVANTE_HELP setting (a host path) wins over both. A help file found
// nowhere is one sysop's-log line naming every place looked at.
TEST_F(SessionPartsTest, HelpFileLookupOrder) {
  // One row of the lookup table: which files exist and what the setting holds, then the path
  // chosen, the line shown and what the log must name.
  struct Case {
    const char* what;
    bool beside, shared;
    std::string setting;  // KORVANTE_HELP, empty: unset
    const char* expected;
    const char* shown;                // the line shown, nullptr: "Could not find"
    std::vector<std::string> logged;  // host paths the log line names, in order
  };
  // A setting that points nowhere does not fall back: "host setting, missing" has both other files
  // in place and still reports the missing one. With no setting and no file, the caller is told
  // only the path beside the program, while the log names both places. Host settings come back as
  // DOS paths, and the share path keeps its "..".
  const Case cases[] = {
      {"beside only", true, false, "", "C:\\DOORS\\KORVANTE.HLP", "Beside", {}},
      {"share only", false, true, "", "C:\\DOORS\\..\\share\\korvante\\KORVANTE.HLP", "Shared", {}},
      {"both", true, true, "", "C:\\DOORS\\KORVANTE.HLP", "Beside", {}},
      {"DOS setting",
       true,
       true,
       "C:\\BBS\\TEXT\\MYHELP.HLP",
       "C:\\BBS\\TEXT\\MYHELP.HLP",
       "Own",
       {}},
      {"host setting",
       true,
       true,
       world.Host("BBS/TEXT/MYHELP.HLP"),
       "C:\\BBS\\TEXT\\MYHELP.HLP",
       "Own",
       {}},
      {"host setting, missing",
       true,
       true,
       world.Host("NOWHERE/MYHELP.HLP"),
       "C:\\NOWHERE\\MYHELP.HLP",
       nullptr,
       {world.Host("NOWHERE/MYHELP.HLP")}},
      {"neither",
       false,
       false,
       "",
       "C:\\DOORS\\KORVANTE.HLP",
       nullptr,
       {world.Host("DOORS/KORVANTE.HLP"), world.Host("share/korvante/KORVANTE.HLP")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new log for each pass, since the last two cases each expect exactly one failure line and
    // must not see the one before.
    SysopLogFile log(world.Host("help.log"));
    // All cases share one world, so files left by the previous case have to go first. remove()
    // does not fail when the file is already absent. The share directory is made again in every
    // case, so only the presence of the file in it varies.
    std::filesystem::remove(world.Host("DOORS/KORVANTE.HLP"));
    std::filesystem::remove_all(world.Host("share"));
    std::filesystem::create_directories(world.Host("share/korvante"));
    if (c.beside) world.WriteTextFile("DOORS/KORVANTE.HLP", "Beside\r\n");
    if (c.shared) world.WriteTextFile("share/korvante/KORVANTE.HLP", "Shared\r\n");
    world.WriteTextFile("BBS/TEXT/MYHELP.HLP", "Own\r\n");
    if (!c.setting.empty()) {
      world.fake->SetEnv("KORVANTE_HELP", c.setting);
    } else {
      // The setting outlives a pass through the loop, so an empty one has to be removed
      // explicitly, or the previous case's path would still win.
      world.fake->UnsetEnv("KORVANTE_HELP");
    }
    Start();
    EXPECT_EQ(HelpFilePath(), c.expected);
    world.fake->TypeAfterTicks(5, "x");
    EXPECT_EQ(ExitCodeOf([] { ShowHelp(); }), -1);
    EXPECT_EQ(world.Row(1), c.shown != nullptr ? std::string(c.shown)
                                               : std::string("Could not find ") + c.expected);
    const std::vector<std::string> failures = log.Failures();
    if (c.logged.empty()) {
      // gtest evaluates the streamed message only when the check fails, so front() is not called
      // on an empty vector.
      EXPECT_TRUE(failures.empty()) << failures.front();
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("help file not found"), std::string::npos) << failures[0];
    // Each search starts where the previous place was found, so the places must appear in the
    // listed order. Once a place is missing, at is npos and the searches after it fail as well.
    size_t at = 0;
    for (const std::string& place : c.logged) {
      at = failures[0].find(place + ": ", at);
      EXPECT_NE(at, std::string::npos) << place << " in " << failures[0];
    }
  }
}

TEST_F(SessionPartsTest, ProgramInARootDirectoryGivesTwoBackslashes) {
  // The program's directory here is "C:\", which already ends in a backslash, and the lookup adds
  // another before the file name. The expected text therefore holds two real backslashes, written
  // as four in the literal. The home directory differs: a VORUR that ends in a backslash gets no
  // second one.
  world.fake->SetProgramPath("C:\\KORVANTE.EXE");
  Start();
  world.fake->TypeAfterTicks(5, "x");
  EXPECT_EQ(ExitCodeOf([] { ShowHelp(); }), -1);
  EXPECT_EQ(world.Row(1), "Could not find C:\\\\KORVANTE.HLP");
}

// The help file callers read: DOS text, every line within 80 characters,
// only known colour codes, no include lines, and long enough to page.
TEST(HelpFileTest, IsAValidDisplayTextFile) {
  std::string text = test::ReadFileText(std::string(KORVANTE_SOURCE_DIR) + "/session/KORVANTE.HLP");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("%%"), std::string::npos);
  // Codes are two letters and a blank, so each starts at a multiple of 3: "GR" is at 6. The test p
  // % 3 == 0 rejects pairs that take in a separator: "K " is found at 1, and 1 % 3 is not 0.
  const std::string codes = "BK BL GR CY RD MG BR GY DG LB LG LC LR LM YE WH BI NO IV";
  int lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "last line has no line end";
    // This guards the read of text[end - 1] below: a line feed right at the start of a line has no
    // byte of its own line before it. An empty DOS line still passes, since its CR makes end equal
    // start + 1.
    ASSERT_GT(end, start);
    ASSERT_EQ(text[end - 1], '\r') << "line " << lines + 1 << " does not end in CR LF";
    std::string line = text.substr(start, end - 1 - start);
    // The length counts the raw bytes, colour codes included, so a line with codes takes fewer
    // columns on the screen than it is charged for here.
    EXPECT_LE(line.size(), 80u) << "line " << lines + 1;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    for (size_t at = line.find('\\'); at != std::string::npos; at = line.find('\\', at + 1)) {
      // Both code letters must exist: with the backslash at index at, the second letter is at + 2
      // and has to lie inside the line. A doubled backslash fails the next check, because a
      // backslash is in no code.
      ASSERT_LT(at + 2, line.size()) << "line " << lines + 1 << ": backslash at the end";
      std::string code = line.substr(at + 1, 2);
      size_t p = codes.find(code);
      EXPECT_TRUE(code.size() == 2 && p != std::string::npos && p % 3 == 0)
          << "line " << lines + 1 << ": \\" << code;
    }
    ++lines;
    start = end + 1;
  }
  // The paging test above shows that 23 lines and the pause fill a window, so a file of 25 or more
  // lines is certain to pause at least once.
  EXPECT_GT(lines, 24);
}

TEST_F(SessionPartsTest, RealHelpFileShowsWithoutCodesAndPauses) {
  world.WriteTextFile("DOORS/KORVANTE.HLP", test::ReadFileText(std::string(KORVANTE_SOURCE_DIR) +
                                                               "/session/KORVANTE.HLP"));
  Start();
  // How many pauses there are depends on the length of the real file. Four keys have to cover all
  // of them and the closing prompt, so a much longer help file needs more keys here.
  for (int i = 1; i <= 4; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([] { ShowHelp(); }), -1);
  std::string out = world.fake->CallerOutput();
  EXPECT_GE(CountOf(out, "--more--"), 1);
  EXPECT_EQ(CountOf(out, "\\"), 0);
  EXPECT_GE(CountOf(out, "Bimodem"), 1);
  EXPECT_EQ(CountOf(out, "Could not find"), 0);
}

TEST_F(SessionPartsTest, ShutDownGivesTheWindowBackItsTwentyFiveRows) {
  Start();
  ShutDown();
  // MoveCursor takes the column first, the reverse of At(). Row 25 can be reached only if the
  // window no longer keeps that row for the status line.
  MoveCursor(1, 25);
  EXPECT_EQ(CursorRow(), 25);
}

// ---- the whole door

class DoorTest : public ::testing::Test {
 protected:
  // The files are written from world's present settings, so tests change world.config before this
  // call. A test that must damage a file afterwards calls WriteFiles and RunDoor itself.
  int RunDoorToExit() {
    world.WriteFiles();
    return ExitCodeOf([] { RunDoor(); });
  }
  BbsWorld world;
};

TEST_F(DoorTest, PlainMenuWithTitleAndStatusLine) {
  // No key is typed, so the first wait, at the menu, ends in a hang-up with exit code 0 and the
  // screen still shows what was drawn up to then.
  world.fake->HangUpWhenKeysRunOut(true);
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_EQ(world.Row(1), "Test BBS Bimodem Transfer Area");
  EXPECT_EQ(world.Row(2), "");
  EXPECT_EQ(world.Row(3), kPlainMenu);
  EXPECT_EQ(world.fake->screen().At(1, 1).attr, 14);
  // The local screen's row 25 carries the caller's status line.
  EXPECT_EQ(world.Row(25).substr(0, 18), " User: Demo Caller");
  EXPECT_EQ(HomeDirectory(), "C:\\BBS\\NODE1\\");
}

// The figure is one less than minutesLeft: 6 gives "5" and 3 gives "2". With 7 there is no
// warning, and figure is not read.
struct WarningCase {
  int minutesLeft;
  bool warned;
  const char* figure;
};

// DoorTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class LowTimeWarningTest : public DoorTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(LowTimeWarningTest, WarningFromSixMinutesLeft) {
  const WarningCase& c = GetParam();
  world.SetMinutesLeft(c.minutesLeft);
  world.fake->HangUpWhenKeysRunOut(true);
  EXPECT_EQ(RunDoorToExit(), 0);
  if (c.warned) {
    EXPECT_EQ(world.Row(2), "");
    // The warning takes row 3 and pushes the menu down to row 5. "WARNING: " is nine characters
    // and "You have " nine more, which puts the colour changes at columns 10 and 19.
    EXPECT_EQ(world.Row(3), std::string("WARNING: You have ") + c.figure +
                                " minute(s) remaining in this session.");
    EXPECT_EQ(world.Row(5), kPlainMenu);
    EXPECT_EQ(world.fake->screen().At(3, 1).attr, 12);   // alertColor
    EXPECT_EQ(world.fake->screen().At(3, 10).attr, 7);   // normalColor
    EXPECT_EQ(world.fake->screen().At(3, 19).attr, 12);  // the figure
    // The two bells leave no mark on the screen, so they can be checked only in what was sent to
    // the caller.
    EXPECT_EQ(CountOf(world.fake->CallerOutput(), "\a\aWARNING: "), 1);
  } else {
    EXPECT_EQ(world.Row(3), kPlainMenu);
    EXPECT_EQ(CountOf(world.ScreenText(), "WARNING"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LowTimeWarningTest,
                         ::testing::Values(WarningCase{7, false, ""}, WarningCase{6, true, "5"},
                                           WarningCase{3, true, "2"}),
                         [](const auto& info) {
                           return "MinutesLeft" + test::CaseName(info.param.minutesLeft);
                         });

TEST_F(DoorTest, OneMinuteLeftStartsThenEndsAtTheFirstWait) {
  // One minute is still enough to start, and the warning then shows 0. No key or hang-up is set
  // up, so the time limit has to end the door at the menu's wait.
  world.SetMinutesLeft(1);
  EXPECT_EQ(RunDoorToExit(), 0);
  std::string screen = world.ScreenText();
  EXPECT_EQ(CountOf(screen, "WARNING: You have 0 minute(s) remaining in this session."), 1);
  EXPECT_EQ(CountOf(screen, "Your time limit has been exceeded..."), 1);
  EXPECT_EQ(world.Row(25).substr(0, 7), " User: ");
}

TEST_F(DoorTest, NoTimeLeftEndsBeforeTheStatusLine) {
  // Logged on an hour ago with a limit of 60 minutes.
  world.config.logonHour = 11;
  world.config.timeLimit = 60;
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_EQ(world.Row(1), kNoTime);
  EXPECT_EQ(world.Row(25), "");
  EXPECT_EQ(CountOf(world.fake->CallerOutput(), "Bimodem Transfer Area"), 0);
  // ShutDown gave the window back all 25 rows.
  MoveCursor(1, 25);
  EXPECT_EQ(CursorRow(), 25);
}

// The caller's line is the one of no time left; the exit code and the
// sysop's log say what really happened.
TEST_F(DoorTest, MissingConfigurationShowsNoTimeButFails) {
  world.WriteFiles();
  // The file has to go after WriteFiles and before RunDoor, which is why RunDoorToExit is not used
  // here.
  std::filesystem::remove(world.Host("BBS/NODE1/CONFIG.SL2"));
  SysopLogFile log(world.Host("sysop.log"));
  EXPECT_EQ(ExitCodeOf([] { RunDoor(); }), 1);
  EXPECT_EQ(world.Row(1), kNoTime);
  EXPECT_EQ(world.Row(25), "");
  const std::vector<std::string> failures = log.Failures();
  ASSERT_EQ(failures.size(), 1u) << log.Lines().size();
  EXPECT_NE(failures[0].find("CONFIG.SL2 not found at " + world.Host("BBS/NODE1/CONFIG.SL2") +
                             ": No such file or directory"),
            std::string::npos)
      << failures[0];
  const std::vector<std::string> lines = log.Lines();
  // The failure line comes first, because the configuration is tried before the session start is
  // logged. That also explains why the start line knows neither node nor caller.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("session start: node and caller unknown"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("session end: CONFIG.SL2 not loaded, 0 minutes, 0 KB downloaded, "
                          "0 KB uploaded, exit code 1"),
            std::string::npos)
      << lines[2];
}

TEST_F(DoorTest, SessionStartAndEndLines) {
  // Three minutes on the summary's prompt (on the fake clock).
  world.fake->Type("Q");
  // The 20 extra ticks place the key just past three full minutes. The log counts whole minutes,
  // so a key slightly early would give 2.
  world.fake->TypeAfterTicks(static_cast<uint32_t>(3 * 60 * kTicksPerSecond) + 20, "\r");
  SysopLogFile log(world.Host("sysop.log"));
  EXPECT_EQ(RunDoorToExit(), 0);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("node 1: session start: caller \"Demo Caller\" (user "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(", korvante " KORVANTE_VERSION), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("node 1: session end: quit, 3 minutes, 0 KB downloaded, 0 KB uploaded, "
                          "exit code 0"),
            std::string::npos)
      << lines[1];
}

// A caller without a usable record never gets a session: the READ line and
// exit code 2 before the menu, with nothing written.
TEST_F(DoorTest, UnusableCallerRecordEndsTheDoorBeforeTheMenu) {
  namespace fs = std::filesystem;
  namespace fx = korvante::fixture;
  // The number tells the cases apart: 2 for a file that is absent, 5 for a directory in its place
  // and 100 for a file that is there but yields no usable record.
  const std::string user = "READ Error 2 on file C:\\BBS\\DATA\\USER.SL2";
  const std::string refused = "READ Error 100 on file C:\\BBS\\DATA\\USER.SL2";
  struct Case {
    const char* name;
    // Applied to the files as written for a sound caller.
    std::function<void(BbsWorld&)> spoil;
    std::string report;
  } cases[] = {
      {"no USER.SL2", [](BbsWorld& w) { fs::remove(w.Host("BBS/DATA/USER.SL2")); }, user},
      {"USER.SL2 not a file",
       [](BbsWorld& w) {
         fs::remove(w.Host("BBS/DATA/USER.SL2"));
         fs::create_directories(w.Host("BBS/DATA/USER.SL2"));
       },
       "READ Error 5 on file C:\\BBS\\DATA\\USER.SL2"},
      {"records of 128 bytes",
       [](BbsWorld& w) {
         fx::WriteFileBytes(w.Host("BBS/DATA/USER.SL2"), fx::BuildUserFile(w.users, 128));
       },
       refused},
      {"shorter than its header",
       [](BbsWorld& w) { fx::WriteFileBytes(w.Host("BBS/DATA/USER.SL2"), fx::Bytes(7, 0)); },
       refused},
      {"user number 0",
       [](BbsWorld& w) {
         // The files were already written for a sound caller, so a changed setting reaches the
         // door only when they are written again.
         w.config.currentUserNumber = 0;
         w.WriteFiles();
       },
       refused},
      {"user number past the file",
       [](BbsWorld& w) {
         w.config.currentUserNumber = 2;
         w.WriteFiles();
       },
       refused},
      {"no NODES.SL2", [](BbsWorld& w) { fs::remove(w.Host("BBS/DATA/NODES.SL2")); },
       "READ Error 2 on file C:\\BBS\\DATA\\NODES.SL2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its files, so each gets a world of its own. The checks have to read w and
    // not the fixture's world.
    BbsWorld w;
    w.WriteFiles();
    c.spoil(w);
    // If a damaged record were accepted, the menu's wait would end in a hang-up and the exit code
    // would be 0 instead of 2, so the test fails without waiting for keys.
    w.fake->HangUpWhenKeysRunOut(true);
    EXPECT_EQ(ExitCodeOf([] { RunDoor(); }), 2);
    EXPECT_EQ(w.Row(1), c.report) << w.ScreenText();
    EXPECT_EQ(CountOf(w.ScreenText(), "Begin"), 0) << "no menu";
    EXPECT_FALSE(fs::exists(w.Host("BBS/NODE1/KORVANTE.DIR")));
    EXPECT_FALSE(fs::exists(w.Host("BBS/NODE1/KORVANTE.REJ")));
    EXPECT_FALSE(fs::exists(w.Host("BBS/DATA/BBS.LOG")));
  }
}

struct HomeCase {
  const char* name;
  bool set;
  const char* vorur;
  const char* home;
};

class HomeDirectoryTest : public DoorTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(HomeDirectoryTest, BuiltFromVorur) {
  const HomeCase& c = GetParam();
  // Drive D leads straight to the node's directory, so "D:" with a file name joined on finds
  // CONFIG.SL2 there.
  world.fake->MapDrive('D', world.Host("BBS/NODE1"));
  if (c.set) {
    world.fake->SetEnv("VORUR", c.vorur);
  } else {
    world.fake->UnsetEnv("VORUR");
  }
  world.fake->HangUpWhenKeysRunOut(true);
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_EQ(HomeDirectory(), c.home);
  // Every form finds the node's CONFIG.SL2: the menu is up.
  EXPECT_EQ(world.Row(3), kPlainMenu);
}

// A backslash is added only after a directory name: "D:" stays as it is, and an empty value stays
// empty just like an unset one. Both of those leave a bare file name, which must still find the
// configuration.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeDirectoryTest,
    ::testing::Values(HomeCase{"Unset", false, "", ""}, HomeCase{"Empty", true, "", ""},
                      HomeCase{"NoBackslash", true, "C:\\BBS\\NODE1", "C:\\BBS\\NODE1\\"},
                      HomeCase{"Backslash", true, "C:\\BBS\\NODE1\\", "C:\\BBS\\NODE1\\"},
                      HomeCase{"DriveOnly", true, "D:", "D:"}),
    test::NameOfCase());

TEST_F(DoorTest, LongVorurIsCutToSixtyCharacters) {
  // The value is 3 + 70 = 73 characters long. Cut to 60 and given its closing backslash, the home
  // directory may have at most 61.
  std::string longDir = "C:\\" + std::string(70, 'A');
  world.fake->SetEnv("VORUR", longDir);
  EXPECT_EQ(RunDoorToExit(), 1);  // nothing there: no configuration, no time, a failure
  EXPECT_EQ(HomeDirectory().substr(0, 60), longDir.substr(0, 60));
  EXPECT_LE(HomeDirectory().size(), 61u);
}

TEST_F(DoorTest, QuitShowsTheSummaryAndEndsThroughTheExitHandlers) {
  bool handlerRan = false;
  // The handler refers to the local handlerRan, which is still alive when RunDoorToExit runs the
  // handlers.
  InstallExitHandler([&] { handlerRan = true; });
  CurrentRun().downloadedK = 77;  // a previous value: the menu starts the totals at 0
  CurrentRun().uploadedK = 5;
  world.fake->Type("Q");
  world.fake->TypeAfterTicks(5, "\r");
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_TRUE(handlerRan);
  EXPECT_EQ(world.Row(5), "Transfer statistic for this session:");
  EXPECT_EQ(world.Row(7), " Total Kilobytes Downloaded   :       0");
  EXPECT_EQ(world.Row(8), " Total Kilobytes Uploaded     :       0");
  EXPECT_EQ(CountOf(world.ScreenText(), "Press [ENTER]:"), 1);
}

// After Quit's last prompt the door sends nothing more, with or without
// colour: the caller's screen stays as the prompt left it.
class DoorQuitTest : public DoorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DoorQuitTest, QuitSendsNothingAfterTheFinalPrompt) {
  world.config.ansiGraphics = GetParam() ? 1 : 0;
  // Escape picks Quit at the lightbar and Q does so at the plain prompt, so both ways out lead to
  // the same final prompt.
  world.fake->Type(GetParam() ? "\x1b" : "Q");
  world.fake->TypeAfterTicks(5, "\r");
  EXPECT_EQ(RunDoorToExit(), 0);
  const std::string out = world.fake->CallerOutput();
  // substr() throws when given npos, so the prompt must be known to exist first. rfind takes the
  // last prompt, and the tail must end with its "]:"; a colour reset or line feed sent afterwards
  // would fail the check.
  ASSERT_NE(out.rfind("Press ["), std::string::npos);
  const std::string tail = out.substr(out.rfind("Press ["));
  EXPECT_EQ(tail.substr(tail.size() - 2), "]:") << ::testing::PrintToString(tail);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorQuitTest, ::testing::Bool(), test::AnsiOrPlain());

// An end other than Quit still gives the window back its 25 rows.
TEST_F(DoorTest, InactivityEndStillPutsTheScreenRight) {
  // No key arrives and no hang-up is set, so the inactivity limit is what ends the wait at the
  // menu.
  world.config.inactivityTimeout = 1;
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_NE(world.ScreenText().find("minute(s) of inactivity"), std::string::npos);
  MoveCursor(1, 25);
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(DoorTest, EnterAtThePlainPromptChoosesQuit) {
  // Enter takes Quit even though Begin stands first in the prompt, so an empty answer does not
  // start a transfer.
  world.fake->Type("\r");
  world.fake->TypeAfterTicks(5, "x");
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_EQ(CountOf(world.fake->CallerOutput(), "Transfer statistic for this session:"), 1);
}

TEST_F(DoorTest, EscapeAtTheLightbarChoosesQuit) {
  world.config.ansiGraphics = 1;
  world.fake->Type("\x1b");
  world.fake->TypeAfterTicks(5, "x");
  EXPECT_EQ(RunDoorToExit(), 0);
  EXPECT_EQ(CountOf(world.fake->CallerOutput(), "Transfer statistic for this session:"), 1);
}

TEST_F(DoorTest, QuitItemNamesTheSite) {
  // The plain prompt shows only the short forms such as "N)ew". The question mark brings out the
  // full item texts, where the site's name can be seen.
  world.fake->Type("?");
  world.fake->HangUpWhenKeysRunOut(true);
  EXPECT_EQ(RunDoorToExit(), 0);
  std::string screen = world.ScreenText();
  EXPECT_EQ(CountOf(screen, "Begin Bimodem Transfer"), 1);
  EXPECT_EQ(CountOf(screen, "New Files List"), 1);
  EXPECT_EQ(CountOf(screen, "Display Help"), 1);
  EXPECT_EQ(CountOf(screen, "Quit to Test BBS"), 1);
}

TEST_F(DoorTest, MenuActionsReturnToTheMenu) {
  world.WriteTextFile("DOORS/KORVANTE.HLP", "Help text here\r\n");
  // One key per wait: menu N, list's pause, menu H, help's pause, menu Q,
  // the summary's pause.
  const char* keys[] = {"N", "x", "H", "x", "Q", "x"};
  // Keys arrive at ticks 5, 10 and so on up to 30. A step that waited once more or once less would
  // shift every later key to the wrong prompt, and the checks on order and count would fail.
  for (int i = 0; i < 6; ++i) world.fake->TypeAfterTicks(5 * (i + 1), keys[i]);
  EXPECT_EQ(RunDoorToExit(), 0);
  std::string out = world.fake->CallerOutput();
  // The menu itself does not send this title unless the full list is asked for, so the first match
  // is the heading of the list.
  size_t list = out.find("New Files List");
  size_t noFiles = out.find("No new files were added since your last logon...");
  size_t help = out.find("Help text here");
  size_t summary = out.find("Transfer statistic for this session:");
  ASSERT_NE(list, std::string::npos) << out;
  ASSERT_NE(noFiles, std::string::npos);
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  EXPECT_LT(list, noFiles);
  EXPECT_LT(noFiles, help);
  EXPECT_LT(help, summary);
  // The menu was drawn before each of the three choices; the plain prompt
  // starts with the item chosen last.
  EXPECT_EQ(CountOf(out, "(?=Help): "), 3);
  // Choosing N moves it to the front and the items before it to the end: B, N, H, Q becomes N, H,
  // Q, B. Choosing H next gives H, Q, B, N.
  EXPECT_EQ(CountOf(out, "N)ew, H)elp, Q)uit, B)egin  (?=Help): "), 1);
  EXPECT_EQ(CountOf(out, "H)elp, Q)uit, B)egin, N)ew  (?=Help): "), 1);
}

TEST_F(DoorTest, BeginWithNoAreaNameReturnsToTheMenu) {
  // With an upload area present the door has something to ask about, and the bare Enter then
  // answers that question with no name.
  world.AddArea("UPLOADS");
  const char* keys[] = {"B", "\r", "Q", "x"};
  for (int i = 0; i < 4; ++i) world.fake->TypeAfterTicks(5 * (i + 1), keys[i]);
  EXPECT_EQ(RunDoorToExit(), 0);
  std::string out = world.fake->CallerOutput();
  EXPECT_EQ(CountOf(out, "What directory would you like to upload to: "), 1);
  EXPECT_EQ(CountOf(out, "(?=Help): "), 2);
  // No outside program may have been started, since the empty answer leaves before the transfer.
  // The second menu prompt counted above shows that the door went back instead of ending.
  EXPECT_TRUE(world.fake->executed.empty());
}

}  // namespace
}  // namespace korvante
