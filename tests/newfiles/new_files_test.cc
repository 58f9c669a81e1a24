// The new-files list on the fake platform: the screen it draws, which areas
// and entries it lists, paging, abort, and damaged date lists.
#include "newfiles/new_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/user_file.h"
#include "platform/multitasker.h"
#include "terminal/console.h"
#include "terminal/modules.h"
#include "tests/support/bbs_world.h"
#include "tests/support/pause_screens.h"
#include "tests/support/vterm_screen.h"

namespace korvante {
namespace {

using test::BbsWorld;
using test::CountOf;
using test::DirectoryRecordOffset;
using test::ExitCodeOf;
using test::VtermScreen;
using test::WorldArea;
namespace fx = korvante::fixture;

fx::EntryLayout Entry(const std::string& name, fx::Date3 date, int32_t blocks = 8,
                      const std::string& description = "A file") {
  fx::EntryLayout e;
  e.fileName = name;
  e.description = description;
  e.sizeBlocks = blocks;
  e.dateAdded = date;
  return e;
}

// Names F001.ZIP, F002.ZIP, ...: all added on 7 March 1992.
std::vector<fx::EntryLayout> NumberedEntries(const std::string& prefix, int count) {
  std::vector<fx::EntryLayout> entries;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%s%03d.ZIP", prefix.c_str(), i);
    entries.push_back(Entry(name, {92, 3, 7}));
  }
  return entries;
}

class NewFilesTest : public ::testing::Test {
 protected:
  // Starts the modules the list needs, as start-up does, on the files as the
  // test has set them up.
  void Start() { world.StartPieces(user); }

  // The whole list, ending at its ENTER pause, which gets a key typed later.
  void RunList() {
    world.fake->TypeAfterTicks(2000, "\r");
    EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);
  }

  // Rows of the caller's plain stream, split at line ends.
  // How many rows (.ZIP names) stood before each "--more--"; *rows gets them all.
  std::vector<int> PausePositions(int* rows) const {
    std::vector<int> positions;
    *rows = 0;
    for (const std::string& line : CallerLines()) {
      if (line.find("--more--") != std::string::npos) positions.push_back(*rows);
      *rows += CountOf(line, ".ZIP");
    }
    return positions;
  }

  std::vector<std::string> CallerLines() const {
    std::vector<std::string> lines;
    std::string out = world.fake->CallerOutput();
    size_t start = 0;
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", start)) {
      lines.push_back(out.substr(start, at - start));
      start = at + 2;
    }
    lines.push_back(out.substr(start));
    return lines;
  }

  BbsWorld world;
  UserRecord user;
};

TEST_F(NewFilesTest, RowsFollowTheColumnLayout) {
  WorldArea& games = world.AddArea("GAMES");
  fx::EntryLayout star = Entry("FILE1.ZIP", {92, 3, 7}, 12, "First file");
  star.starFlag = 1;
  fx::EntryLayout digest = Entry("B.TXT", {92, 3, 6}, 8, "Second");
  digest.downloads = 12345;
  digest.digest0 = 5;
  fx::EntryLayout wide = Entry("LONGNAME.EXE", {92, 12, 25}, 80000, "");
  wide.downloads = 123456;
  games.entries = {star, digest, wide};
  Start();
  RunList();

  EXPECT_EQ(world.Row(1), "New Files List");
  EXPECT_EQ(world.Row(2), "");
  EXPECT_EQ(world.Row(3), " Filename   St  Size  D/Ls  Date      Description");
  EXPECT_EQ(world.Row(4), std::string(78, '-'));
  EXPECT_EQ(world.Row(5), "");
  EXPECT_EQ(world.Row(6), "Searching [GAMES]");
  // Newest first; a wider figure pushes the rest of its row to the right.
  EXPECT_EQ(world.Row(7), "LONGNAME.EXE 10000.0K123456  12-25-92");
  EXPECT_EQ(world.Row(8), "FILE1.ZIP   *    1.5K    0   3-07-92  First file");
  EXPECT_EQ(world.Row(9), "B.TXT       +    1.0K12345   3-06-92  Second");
}

TEST_F(NewFilesTest, HeaderBarAndRowColours) {
  world.config.ansiGraphics = 1;
  world.AddArea("GAMES").entries = {Entry("FILE1.ZIP", {92, 3, 7}, 12, "First file")};
  Start();
  RunList();

  const Screen& screen = world.fake->screen();
  const uint8_t bar = 15 + 16 * 1;
  EXPECT_EQ(screen.At(3, 1).attr, bar);
  EXPECT_EQ(screen.At(3, 78).attr, bar);
  EXPECT_EQ(screen.At(3, 79).attr, 0);  // the code-0 glyph that ends the bar
  // With ANSI graphics there is no dashed line: the area follows at once.
  EXPECT_EQ(world.Row(4), "");
  EXPECT_EQ(world.Row(5), "Searching [GAMES]");
  EXPECT_EQ(screen.At(5, 1).attr, 7);    // normalColor
  EXPECT_EQ(screen.At(5, 12).attr, 11);  // dataColor: the area name
  const int row = 6;
  EXPECT_EQ(screen.At(row, 1).attr, 14);   // titleColor: file name
  EXPECT_EQ(screen.At(row, 13).attr, 12);  // alertColor: status
  EXPECT_EQ(screen.At(row, 14).attr, 15);  // highlightColor: size
  EXPECT_EQ(screen.At(row, 22).attr, 7);   // normalColor: downloads and date
  EXPECT_EQ(screen.At(row, 29).attr, 7);
  EXPECT_EQ(screen.At(row, 39).attr, 11);  // dataColor: description
}

TEST_F(NewFilesTest, WalkStopsAtTheFirstEntryOlderThanTheLastCall) {
  // Last call 5 March 1992: the same day counts as new.
  world.AddArea("GAMES").entries = {Entry("OLD.ZIP", {92, 3, 4}), Entry("SAME.ZIP", {92, 3, 5}),
                                    Entry("NEW.ZIP", {92, 3, 6})};
  Start();
  RunList();
  std::string screen = world.ScreenText();
  EXPECT_EQ(CountOf(screen, "NEW.ZIP"), 1);
  EXPECT_EQ(CountOf(screen, "SAME.ZIP"), 1);
  EXPECT_EQ(CountOf(screen, "OLD.ZIP"), 0);
  EXPECT_EQ(CountOf(screen, "No new files"), 0);
}

TEST_F(NewFilesTest, LastCallWithoutADateListsEveryDatedEntry) {
  world.config.lastCallDate = {0, 0, 0};  // no date: earlier than any
  world.AddArea("GAMES").entries = {
      Entry("Y83.ZIP", {83, 1, 1}),     Entry("Y79.ZIP", {79, 1, 1}),
      Entry("Y85.ZIP", {85, 1, 1}),     Entry("Y92.ZIP", {92, 1, 1}),
      Entry("NODATE.ZIP", {92, 13, 1}), Entry("DAY0.ZIP", {92, 1, 0})};
  Start();
  RunList();
  std::string screen = world.ScreenText();
  for (const char* name : {"Y79.ZIP", "Y92.ZIP", "Y85.ZIP", "Y83.ZIP"}) {
    EXPECT_EQ(CountOf(screen, name), 1) << name;
  }
  EXPECT_EQ(CountOf(screen, "NODATE.ZIP"), 0);
  EXPECT_EQ(CountOf(screen, "DAY0.ZIP"), 0);
  // Newest first: 2079, 1992, 1985, 1983.
  EXPECT_LT(screen.find("Y79.ZIP"), screen.find("Y92.ZIP"));
  EXPECT_LT(screen.find("Y85.ZIP"), screen.find("Y83.ZIP"));
}

// Today is 23 December 2026 and the caller last called the day before. The
// date list was built either by day numbers or by the older rule that put
// every year byte below 87 behind 1987-1999 (the latest insertion first).
struct CenturyCase {
  const char* what;
  fx::Date3 lastCall;
  bool oldRule;
  std::vector<fx::EntryLayout> entries;  // in insertion order
  std::vector<std::string> listed;       // in list order
};

void PrintTo(const CenturyCase& c, std::ostream* os) { *os << c.what; }

class NewFilesCenturyTest : public NewFilesTest,
                            public ::testing::WithParamInterface<CenturyCase> {};

TEST_P(NewFilesCenturyTest, TodaysFilesAreListedWhateverTheListOrder) {
  const CenturyCase& c = GetParam();
  world.fake->SetClock(DosDate{2026, 12, 23}, DosTime{12, 0, 0, 0});
  world.config.lastCallDate = c.lastCall;
  WorldArea& area = world.AddArea("GAMES");
  area.directory.oldDateRule = c.oldRule;
  area.entries = c.entries;
  Start();
  RunList();
  std::vector<std::string> listed;
  for (const std::string& line : CallerLines()) {
    for (const fx::EntryLayout& e : c.entries) {
      if (line.find(e.fileName) != std::string::npos) listed.push_back(e.fileName);
    }
  }
  EXPECT_EQ(listed, c.listed) << c.what;
  EXPECT_EQ(CountOf(world.ScreenText(), "No new files") == 1, c.listed.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewFilesCenturyTest,
    ::testing::Values(
        CenturyCase{"a list the door built",
                    {26, 12, 22},
                    false,
                    {Entry("OLD95.ZIP", {95, 5, 5}), Entry("DEC01.ZIP", {26, 12, 1}),
                     Entry("DEC22.ZIP", {26, 12, 22}), Entry("TODAY.ZIP", {26, 12, 23})},
                    {"TODAY.ZIP", "DEC22.ZIP"}},
        CenturyCase{"the older rule: today's file behind the 1990s",
                    {26, 12, 22},
                    true,
                    {Entry("OLD95.ZIP", {95, 5, 5}), Entry("OLD99.ZIP", {99, 1, 1}),
                     Entry("Y2K.ZIP", {0, 1, 1}), Entry("DEC01.ZIP", {26, 12, 1}),
                     Entry("TODAY.ZIP", {26, 12, 23})},
                    {"TODAY.ZIP"}},
        CenturyCase{"a list the door built on a list of the 1990s",
                    {26, 12, 22},
                    false,
                    {Entry("OLD95.ZIP", {95, 5, 5}), Entry("OLD99.ZIP", {99, 1, 1}),
                     Entry("TODAY.ZIP", {26, 12, 23})},
                    {"TODAY.ZIP"}},
        CenturyCase{"a caller last seen in 1998 sees all of this century",
                    {98, 6, 1},
                    true,
                    {Entry("OLD95.ZIP", {95, 5, 5}), Entry("JUL98.ZIP", {98, 7, 1}),
                     Entry("Y2K.ZIP", {0, 1, 1}), Entry("TODAY.ZIP", {26, 12, 23})},
                    {"JUL98.ZIP", "TODAY.ZIP", "Y2K.ZIP"}},
        // The walk ends at the first entry of this century that is not new:
        // nothing the door or the older rule puts behind it can be newer.
        CenturyCase{"the walk ends at an old entry of this century",
                    {26, 12, 22},
                    true,
                    {Entry("OLD95.ZIP", {95, 5, 5}), Entry("MISFILED.ZIP", {26, 12, 23}),
                     Entry("DEC01.ZIP", {26, 12, 1})},
                    {}}),
    [](const ::testing::TestParamInfo<CenturyCase>& info) {
      return "Case" + std::to_string(info.index);
    });

// With today before 2000 no entry of this century can be new yet, so the
// walk still ends at the first old entry as it always did.
TEST_F(NewFilesTest, BeforeTwoThousandTheWalkEndsAtTheFirstOldEntry) {
  world.AddArea("GAMES").entries = {Entry("FUTURE.ZIP", {26, 1, 1}), Entry("OLD.ZIP", {92, 3, 4}),
                                    Entry("NEW.ZIP", {92, 3, 6})};
  world.areas.back().directory.oldDateRule = true;  // FUTURE.ZIP at the tail
  Start();
  RunList();
  std::string screen = world.ScreenText();
  EXPECT_EQ(CountOf(screen, "NEW.ZIP"), 1);
  EXPECT_EQ(CountOf(screen, "FUTURE.ZIP"), 0);
}

TEST_F(NewFilesTest, AreasInNameOrderWithOnlyNewOnesShown) {
  world.AddArea("UTILS").entries = {Entry("U.ZIP", {92, 3, 6})};
  world.AddArea("ARCHIVE").entries = {Entry("OLD.ZIP", {91, 1, 1})};
  world.AddArea("GAMES").entries = {Entry("G.ZIP", {92, 3, 7})};
  Start();
  RunList();
  EXPECT_EQ(world.Row(6), "Searching [GAMES]");
  EXPECT_EQ(world.Row(7).substr(0, 5), "G.ZIP");
  EXPECT_EQ(world.Row(8), "");
  EXPECT_EQ(world.Row(9), "Searching [UTILS]");
  EXPECT_EQ(world.Row(10).substr(0, 5), "U.ZIP");
  EXPECT_EQ(CountOf(world.ScreenText(), "ARCHIVE"), 0);
}

struct AccessCase {
  const char* what;
  int16_t areaLevel;       // FILEDIR.SL2's level: replaced by the directory's
  uint8_t directoryLevel;  // the level the test uses
  uint32_t areaFlags;      // FILEDIR.SL2's bits: not used by the scan
  uint32_t scanFlags;
  int16_t userLevel;
  int16_t fileLevel;
  uint32_t userFlags;
  bool listed;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.what; }

class NewFilesAccessTest : public NewFilesTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(NewFilesAccessTest, ScanRightsComeFromFileLevelAndScanFlags) {
  const AccessCase& c = GetParam();
  WorldArea& area = world.AddArea("GAMES");
  area.area.accessLevel = c.areaLevel;
  area.area.accessFlags = c.areaFlags;
  area.directory.accessLevel = c.directoryLevel;
  area.directory.scanFlags = c.scanFlags;
  area.entries = {Entry("G.ZIP", {92, 3, 7})};
  world.users[0].userLevel = c.userLevel;
  world.users[0].fileLevel = c.fileLevel;
  world.users[0].flags = c.userFlags;
  Start();
  RunList();
  std::string screen = world.ScreenText();
  EXPECT_EQ(CountOf(screen, "G.ZIP") == 1, c.listed) << c.what;
  EXPECT_EQ(CountOf(screen, "No new files were added since your last logon...") == 1, !c.listed)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewFilesAccessTest,
    ::testing::Values(
        AccessCase{"file level equal to the area's", 0, 50, 0, 0, 10, 50, 0, true},
        AccessCase{"file level below; user level does not help", 0, 51, 0, 0, 250, 50, 0, false},
        AccessCase{"directory level wins over FILEDIR.SL2's", 100, 0, 0, 0, 0, 10, 0, true},
        AccessCase{"FILEDIR.SL2 level 0 but directory level 60", 0, 60, 0, 0, 100, 50, 0, false},
        AccessCase{"a scan bit missing", 0, 0, 0, 0b10, 50, 50, 0b01, false},
        AccessCase{"all scan bits held", 0, 0, 0, 0b11, 50, 50, 0b111, true},
        AccessCase{"access bits are not scan bits", 0, 0, 0xFF, 0, 50, 50, 0, true},
        AccessCase{"file level 254 passes everything", 0, 255, 0, 0xFFFF, 0, 254, 0, true},
        AccessCase{"negative file level", 0, 0, 0, 0, 50, -1, 0, false}),
    [](const auto& info) { return test::CaseName(info.param.what); });

TEST_F(NewFilesTest, UnusableAreasAreSkippedWithoutAMessage) {
  world.AddArea("AMISSING").writeDirectoryFile = false;
  world.AddArea("BEMPTY");
  WorldArea& freed = world.AddArea("CFREE");
  freed.entries = {Entry("FREED.ZIP", {92, 3, 7})};
  freed.damage = [](fx::Bytes& b) { fx::PatchU8(b, DirectoryRecordOffset(1), 255); };
  WorldArea& wild = world.AddArea("DWILD");
  wild.entries = {Entry("WILD.ZIP", {92, 3, 7})};
  wild.damage = [](fx::Bytes& b) { fx::PatchU32(b, 16, 1000); };  // dateHead past the end
  world.AddArea("ZGOOD").entries = {Entry("GOOD.ZIP", {92, 3, 7})};
  Start();
  RunList();
  EXPECT_EQ(world.Row(5), "");
  EXPECT_EQ(world.Row(6), "Searching [ZGOOD]");
  EXPECT_EQ(world.Row(7).substr(0, 8), "GOOD.ZIP");
  EXPECT_FALSE(OpenedDirectory().file.isOpen);
}

TEST_F(NewFilesTest, NothingNewGivesTheClosingMessage) {
  world.AddArea("GAMES").entries = {Entry("OLD.ZIP", {91, 12, 31})};
  Start();
  RunList();
  EXPECT_EQ(world.Row(5), "");
  EXPECT_EQ(world.Row(6), "No new files were added since your last logon...");
  EXPECT_EQ(world.fake->screen().At(6, 1).attr, 12);
}

TEST_F(NewFilesTest, MissingFileDirGivesTheClosingMessage) {
  world.writeFileDir = false;
  Start();
  RunList();
  EXPECT_EQ(world.Row(6), "No new files were added since your last logon...");
}

// With a page length of 24 the screen fills first: the pause comes before a
// line end would scroll the page's first line (the title, then the first
// row after the previous pause) away unseen.
TEST_F(NewFilesTest, PausesBeforeALineWouldScrollAwayUnseen) {
  world.AddArea("GAMES").entries = NumberedEntries("F", 50);
  Start();
  for (int i = 1; i <= 3; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);

  int rows = 0;
  std::vector<int> rowsBeforePause = PausePositions(&rows);
  EXPECT_EQ(rows, 50);
  // Title, blank, header, rule, blank, heading: 17 rows fill the window to
  // row 23 with the pause on row 24; then 23 rows a page.
  EXPECT_EQ(rowsBeforePause, (std::vector<int>{17, 40}));
}

// A page length of 0 asks for no count, and one longer than the screen
// cannot be reached: the screen alone decides, with nothing lost.
class NewFilesPageLengthTest : public NewFilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(NewFilesPageLengthTest, PausesOnlyWhenTheScreenIsFull) {
  world.users[0].pageLength = static_cast<uint8_t>(GetParam());
  world.AddArea("GAMES").entries = NumberedEntries("F", 50);
  Start();
  for (int i = 1; i <= 3; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);
  int rows = 0;
  EXPECT_EQ(PausePositions(&rows), (std::vector<int>{17, 40}));
  EXPECT_EQ(rows, 50);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFilesPageLengthTest, ::testing::Values(0, 24, 40, 255),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "PageLength" + std::to_string(info.param);
                         });

// Rows wider than the screen take two rows each (the wrap at column 80, then
// the line end), and the pause counts them: at every "--more--" the caller's
// terminal still shows the first row written since the previous pause, with
// and without colour. The figures push a row past 80 columns: 78, 80, 83, 88.
class NewFilesWideRowsTest : public NewFilesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NewFilesWideRowsTest, FirstRowSincePreviousPauseIsOnScreenAtEveryPause) {
  world.config.ansiGraphics = GetParam() ? 1 : 0;
  struct Figures {
    int32_t blocks, downloads;
  } const kFigures[] = {{8, 0}, {8, 1234567}, {80000000, 1234567}, {2147483647, INT32_MIN}};
  std::vector<fx::EntryLayout> entries;
  for (int i = 1; i <= 60; ++i) {
    char name[16];
    snprintf(name, sizeof name, "W%03d.ZIP", i);
    fx::EntryLayout e =
        Entry(name, {92, 3, 7}, kFigures[i % 4].blocks, "A description of the full forty chars..");
    e.downloads = kFigures[i % 4].downloads;
    entries.push_back(e);
  }
  world.AddArea("WIDE").entries = entries;
  Start();
  for (int i = 1; i <= 12; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);
  world.fake->Flush();
  const std::string out = world.fake->CallerOutput();
  EXPECT_EQ(CountOf(out, ".ZIP"), 60);
  const std::vector<test::PauseView> pauses = test::PauseViews(out, test::LineTag{"W", 3, ".ZIP"});
  ASSERT_GE(pauses.size(), 4u);
  EXPECT_EQ(test::PausesThatLostTheirFirstLine(pauses), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFilesWideRowsTest, ::testing::Bool(), test::AnsiOrPlain());

// Answer a "--more--" and type a space at once: the list ends before the
// next row ("^C"), however the pause came about.
TEST_F(NewFilesTest, SpaceRightAfterTheScreenFullPauseWritesNoFurtherRow) {
  world.AddArea("GAMES").entries = NumberedEntries("F", 50);
  Start();
  world.fake->TypeAfterTicks(5, "x ");
  world.fake->TypeAfterTicks(10, "\r");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);
  int rows = 0;
  EXPECT_EQ(PausePositions(&rows), (std::vector<int>{17}));
  EXPECT_EQ(rows, 17);
  const std::string out = world.fake->CallerOutput();
  EXPECT_GT(out.find("^C"), out.find("--more--"));
  EXPECT_EQ(CountOf(out, "^C"), 1);
}

TEST_F(NewFilesTest, LaterAreaHeadingTakesTwoLinesOfThePage) {
  world.AddArea("AAA").entries = NumberedEntries("A", 10);
  world.AddArea("BBB").entries = NumberedEntries("B", 30);
  Start();
  for (int i = 1; i <= 3; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);

  int rows = 0;
  std::vector<int> rowsBeforePause = PausePositions(&rows);
  EXPECT_EQ(rows, 40);
  // Rows 1-6 before AAA's first row, 10 rows, BBB's heading on rows 17 and
  // 18, then 5 rows fill the window; the next page holds 23.
  EXPECT_EQ(rowsBeforePause, (std::vector<int>{15, 38}));
}

TEST_F(NewFilesTest, PageLengthOfTheCallerDecides) {
  world.users[0].pageLength = 10;
  world.AddArea("GAMES").entries = NumberedEntries("F", 12);
  Start();
  for (int i = 1; i <= 3; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);
  int rows = 0;
  std::vector<int> rowsBeforePause = PausePositions(&rows);
  EXPECT_EQ(rowsBeforePause, (std::vector<int>{7}));
}

TEST_F(NewFilesTest, SpaceAtThePauseStopsTheWholeList) {
  world.users[0].pageLength = 5;
  world.AddArea("AAA").entries = NumberedEntries("A", 10);
  world.AddArea("BBB").entries = NumberedEntries("B", 3);
  Start();
  // "x" continues from --more--, the space right behind it aborts before the
  // next row; Enter answers the closing pause.
  world.fake->TypeAfterTicks(5, "x ");
  world.fake->TypeAfterTicks(10, "\r");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);

  std::string out = world.fake->CallerOutput();
  EXPECT_EQ(CountOf(out, ".ZIP"), 2);
  EXPECT_EQ(CountOf(out, "^C"), 1);
  EXPECT_EQ(CountOf(out, "Searching [BBB]"), 0);
  EXPECT_EQ(CountOf(out, "No new files"), 0);
  EXPECT_LT(out.find("^C"), out.find("ENTER"));
  EXPECT_FALSE(OpenedDirectory().file.isOpen);
}

TEST_F(NewFilesTest, KeyOtherThanSpaceDoesNotStopTheList) {
  world.AddArea("AAA").entries = NumberedEntries("A", 3);
  Start();
  world.fake->Type("x");
  RunList();
  EXPECT_EQ(CountOf(world.ScreenText(), ".ZIP"), 3);
  EXPECT_EQ(CountOf(world.ScreenText(), "^C"), 0);
}

TEST_F(NewFilesTest, CtrlCBeforeTheFirstRowListsNothing) {
  world.AddArea("AAA").entries = NumberedEntries("A", 3);
  Start();
  world.fake->Type("\x03");
  RunList();
  std::string screen = world.ScreenText();
  EXPECT_EQ(CountOf(screen, "Searching [AAA]"), 1);
  EXPECT_EQ(CountOf(screen, ".ZIP"), 0);
  EXPECT_EQ(CountOf(screen, "^C"), 1);
}

// What a colour caller's terminal shows matches the local screen, through
// scrolling, the "--more--" wipes and the header bar's colour reset.
TEST_F(NewFilesTest, ColourCallerSeesTheSameScreen) {
  world.config.ansiGraphics = 1;
  world.users[0].pageLength = 20;
  world.AddArea("AAA").entries = NumberedEntries("A", 30);
  fx::EntryLayout wide =
      Entry("WIDE.ZIP", {92, 3, 6}, 800000, "A description of the full forty chars..");
  wide.starFlag = 1;
  world.AddArea("BBB").entries = {wide};
  Start();
  for (int i = 1; i <= 4; ++i) world.fake->TypeAfterTicks(5 * i, "x");
  EXPECT_EQ(ExitCodeOf([&] { NewFilesList(user); }), -1);
  VtermScreen caller;
  caller.Feed(world.fake->CallerOutput());
  EXPECT_EQ(caller.DiffAgainst(world.fake->screen(), 1, 24), "");
  EXPECT_EQ(CountOf(world.ScreenText(), "--more--"), 0);
}

struct DamageCase {
  const char* what;
  std::function<void(fx::Bytes&)> damage;
  std::vector<std::string> listed;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class NewFilesDamageTest : public NewFilesTest, public ::testing::WithParamInterface<DamageCase> {};

// Records 1, 2, 3 hold ONE, TWO, THREE, newest first: 1 -> 2 -> 3.
TEST_P(NewFilesDamageTest, DamagedDateListEndsTheAreaWalk) {
  const DamageCase& c = GetParam();
  WorldArea& area = world.AddArea("AAA");
  area.entries = {Entry("ONE.ZIP", {92, 3, 7}), Entry("TWO.ZIP", {92, 3, 6}),
                  Entry("THREE.ZIP", {92, 3, 5})};
  area.damage = c.damage;
  world.AddArea("ZZZ").entries = {Entry("LAST.ZIP", {92, 3, 7})};
  Start();
  RunList();
  std::string screen = world.ScreenText();
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
    bool expected = std::find(c.listed.begin(), c.listed.end(), name) != c.listed.end();
    EXPECT_EQ(CountOf(screen, name), expected ? 1 : 0) << c.what << ": " << name;
  }
  // The next area is still listed.
  EXPECT_EQ(CountOf(screen, "LAST.ZIP"), 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewFilesDamageTest,
    ::testing::Values(
        DamageCase{"cycle back to the newest",
                   [](fx::Bytes& b) { fx::PatchU32(b, DirectoryRecordOffset(3) + 13, 1); },
                   {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}},
        DamageCase{"self link",
                   [](fx::Bytes& b) { fx::PatchU32(b, DirectoryRecordOffset(2) + 13, 2); },
                   {"ONE.ZIP", "TWO.ZIP"}},
        DamageCase{"link past the last record",
                   [](fx::Bytes& b) { fx::PatchU32(b, DirectoryRecordOffset(2) + 13, 99); },
                   {"ONE.ZIP", "TWO.ZIP"}},
        DamageCase{"negative link",
                   [](fx::Bytes& b) {
                     fx::PatchU32(b, DirectoryRecordOffset(1) + 13, static_cast<uint32_t>(-5));
                   },
                   {"ONE.ZIP"}},
        DamageCase{"link to a free record",
                   [](fx::Bytes& b) { fx::PatchU8(b, DirectoryRecordOffset(2), 255); },
                   {"ONE.ZIP"}}),
    [](const auto& info) { return test::CaseName(info.param.what); });

}  // namespace
}  // namespace korvante
