// The real door under a pseudo-terminal, as a caller meets it: the main menu
// in both forms, the low-time warning and the early end, the new-files list,
// the help screen, the summary, hang-ups and the sysop's local mode.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/param_names.h"
#include "tests/support/pause_screens.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
using test::DoorOptions;
using test::DoorProcess;
using test::DosPath;
using test::MinuteOfDay;

using test::kWaitMs;

const char* const kPlainMenu = "B)egin, N)ew, H)elp, Q)uit  (?=Help): ";
// The lightbar menu is up when the first item's description shows below it.
const char* const kLightbarUp = "Begin Bimodem Transfer";
const char* const kLightbarRow = " Begin  New  Help  Quit";

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A demo BBS under a temporary directory: node directory (the BBS home and
// the door's working directory) and a data directory.
class DemoBbs {
 public:
  DemoBbs() {
    root_ = dir_.path();
    std::filesystem::create_directories(root_ + "/node1");
    std::filesystem::create_directories(root_ + "/data");
    std::filesystem::create_directories(root_ + "/text");
    config.systemName = "Test BBS";
    config.dataPath = DosPath(root_ + "/data/");
    config.textPath = DosPath(root_ + "/text/");
    config.logFileName = DosPath(root_ + "/data/BBS.LOG");
    config.lastCallDate = {92, 3, 5};
    // Rows are compared on the caller's screen, which a plain caller's form
    // feed does not clear in the emulator: colour callers unless told.
    config.ansiGraphics = 1;
    config.inactivityTimeout = 5;
    user.name = "Demo Caller";
    SetMinutesLeft(60);
  }
  // Logged on `used` minutes ago, with the limit set so that `left` remain.
  void SetMinutesLeft(int left, int used = 0) {
    int logon = MinuteOfDay() - used;
    while (logon < 0) logon += 24 * 60;
    config.logonHour = static_cast<uint8_t>(logon / 60);
    config.logonMinute = static_cast<uint8_t>(logon % 60);
    config.timeLimit = static_cast<int16_t>(left + used);
  }

  // shape, when given, changes entry i (from 1) before it is written.
  void AddArea(const std::string& name, int newEntries,
               const std::function<void(fx::EntryLayout&, int)>& shape = {}) {
    fx::AreaLayout area;
    area.name = name;
    area.dirFilePath = DosPath(root_ + "/data/");
    area.description = name + " files";
    area.filePath = DosPath(root_ + "/" + name + "/");
    areas_.push_back(area);
    std::vector<fx::EntryLayout> entries;
    for (int i = 1; i <= newEntries; ++i) {
      fx::EntryLayout e;
      e.fileName = name.substr(0, 3) + std::to_string(1000 + i) + ".ZIP";
      e.description = "Entry " + std::to_string(i) + " of " + name;
      e.sizeBlocks = 8 * i;
      e.dateAdded = {92, 3, 7};
      if (shape) shape(e, i);
      entries.push_back(e);
    }
    fx::DirectoryLayout header;
    header.description = area.description;
    header.filePath = area.filePath;
    fx::WriteFileBytes(root_ + "/data/" + name + ".SL2", fx::BuildDirectoryFile(header, entries));
  }

  void WriteFiles() {
    fx::WriteFileBytes(root_ + "/node1/CONFIG.SL2", fx::BuildConfig(config));
    fx::WriteFileBytes(root_ + "/data/NODES.SL2", fx::BuildNodesFile(2));
    fx::WriteFileBytes(root_ + "/data/USER.SL2", fx::BuildUserFile({user}));
    fx::WriteFileBytes(root_ + "/data/FILEDIR.SL2", fx::BuildFileDir(areas_));
  }

  DoorOptions Options(bool local = false) const {
    DoorOptions o;
    o.args = {"/C"};
    o.cwd = root_ + "/node1";
    o.env = {{"VORUR", DosPath(root_ + "/node1")}, {"KORVANTE_LOCAL", local ? "1" : ""}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.rows = rows;
    return o;
  }

  // Starts the door; when the clock's minute turned while it came up, the
  // minutes it saw may differ from the test's, so it is started again.
  std::unique_ptr<DoorProcess> StartAtMenu(const std::string& menuText, bool local = false) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      int left = config.timeLimit;
      SetMinutesLeft(left);
      WriteFiles();
      int before = MinuteOfDay();
      auto door = std::make_unique<DoorProcess>(Options(local));
      if (!door->started()) return door;
      bool up = door->WaitForText(menuText, kWaitMs);
      if (!up || MinuteOfDay() == before) return door;
      door.reset();
    }
    return nullptr;
  }

  // A help file of its own (KORVANTE_HELP), with this text.
  void SetHelpText(const std::string& text) {
    const std::string path = root_ + "/text/WIDE.HLP";
    std::ofstream(path, std::ios::binary) << text;
    env.emplace_back("KORVANTE_HELP", DosPath(path));
  }

  fx::ConfigLayout config;
  fx::UserLayout user;
  std::vector<std::pair<std::string, std::string>> env;  // more of the door's environment
  int rows = 25;                                         // the caller's terminal

 private:
  test::TempDir dir_{"korvante-e2e"};
  std::string root_;
  std::vector<fx::AreaLayout> areas_;
};

// Quit, the summary, Enter: the normal end.
void QuitDoor(DoorProcess& door) {
  ASSERT_TRUE(door.Send("Q"));
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  EXPECT_EQ(door.WaitExit(kWaitMs), 0);
}

TEST(SessionE2eTest, PlainMenuQuitShowsTheSummary) {
  DemoBbs bbs;
  bbs.config.ansiGraphics = 0;
  auto door = bbs.StartAtMenu("(?=Help):");
  ASSERT_TRUE(door && door->started());
  // Plain text only: the prompt exactly, and not one escape sequence.
  EXPECT_NE(door->Output().find(std::string("Test BBS Bimodem Transfer Area\r\n")),
            std::string::npos);
  EXPECT_NE(door->Output().find(kPlainMenu), std::string::npos);
  EXPECT_EQ(door->Output().find('\x1b'), std::string::npos);
  // The status line is the sysop's: the caller's row 25 stays empty.
  EXPECT_EQ(Trimmed(door->ScreenRow(25)), "");

  ASSERT_TRUE(door->Send("Q"));
  ASSERT_TRUE(door->WaitForOutput("Press [ENTER]:", kWaitMs)) << door->Output();
  // A plain caller gets the lines as text, in order (the rows themselves are
  // checked on a colour caller below).
  std::string out = door->Output();
  size_t at = 0;
  for (const char* line :
       {"Thank you for using Korvante!",
        "Transfer statistic for this session:", " Total Kilobytes Downloaded   :       0",
        " Total Kilobytes Uploaded     :       0", "                               --------",
        " Total Kilobytes Exchanged    :       0", "Updating your download/upload statistics:",
        " Adding 0 kilobytes to your download credits...",
        " Adding 0 kilobytes to your upload credits...", "Korvante v1.0", "Press [ENTER]:"}) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found;
  }
  ASSERT_TRUE(door->Send("\r"));
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);
  EXPECT_EQ(door->Output().find('\x1b'), std::string::npos);
}

TEST(SessionE2eTest, SummaryRowsOnAColourCaller) {
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->Send("Q"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs));
  EXPECT_EQ(Trimmed(door->ScreenRow(1)), "");
  EXPECT_EQ(Trimmed(door->ScreenRow(2)), std::string(25, ' ') + "Thank you for using Korvante!");
  EXPECT_EQ(Trimmed(door->ScreenRow(5)), "Transfer statistic for this session:");
  EXPECT_EQ(Trimmed(door->ScreenRow(7)), " Total Kilobytes Downloaded   :       0");
  EXPECT_EQ(Trimmed(door->ScreenRow(9)), "                               --------");
  EXPECT_EQ(Trimmed(door->ScreenRow(10)), " Total Kilobytes Exchanged    :       0");
  EXPECT_EQ(Trimmed(door->ScreenRow(15)), " Adding 0 kilobytes to your download credits...");
  EXPECT_EQ(Trimmed(door->ScreenRow(19)), std::string(33, ' ') + "Korvante v1.0");
  EXPECT_EQ(door->Cell(7, 39).PcForeground(), 12);  // the figure in alertColor
  EXPECT_EQ(Trimmed(door->ScreenRow(25)), "");
  EXPECT_EQ(door->Output().find("User:"), std::string::npos);  // the sysop's line
  ASSERT_TRUE(door->Send("\r"));
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);
}

TEST(SessionE2eTest, LightbarWrapsAndEscapeQuits) {
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  EXPECT_EQ(Trimmed(door->ScreenRow(3)), " Begin  New  Help  Quit");
  EXPECT_EQ(Trimmed(door->ScreenRow(4)), "Begin Bimodem Transfer");
  // The bar: white on blue over " Begin ".
  EXPECT_EQ(door->Cell(3, 2).PcForeground(), 15);
  EXPECT_EQ(door->Cell(3, 2).PcBackground(), 1);
  EXPECT_EQ(door->Cell(3, 9).PcBackground(), 0);

  ASSERT_TRUE(door->Send("\x1b[D"));  // Left from Begin: Quit
  ASSERT_TRUE(door->WaitForText("Quit to Test BBS", kWaitMs));
  EXPECT_EQ(door->Cell(3, 20).PcBackground(), 1);
  EXPECT_EQ(door->Cell(3, 2).PcBackground(), 0);
  ASSERT_TRUE(door->Send("\x1b[C"));  // Right from Quit wraps to Begin
  ASSERT_TRUE(door->WaitForText("Begin Bimodem Transfer", kWaitMs));
  EXPECT_EQ(door->Cell(3, 2).PcBackground(), 1);
  EXPECT_EQ(door->Cell(3, 20).PcBackground(), 0);

  ASSERT_TRUE(door->Send("\x1b"));  // a lone Escape chooses Quit
  ASSERT_TRUE(door->WaitForText("Transfer statistic for this session:", kWaitMs))
      << door->ScreenText();
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs));
  ASSERT_TRUE(door->Send("\r"));
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);
}

TEST(SessionE2eTest, LowTimeWarningWithSixMinutesNotSeven) {
  {
    DemoBbs bbs;
    bbs.config.timeLimit = 6;
    auto door = bbs.StartAtMenu(kLightbarUp);
    ASSERT_TRUE(door && door->started());
    EXPECT_EQ(Trimmed(door->ScreenRow(3)),
              "WARNING: You have 5 minute(s) remaining in this session.");
    EXPECT_EQ(Trimmed(door->ScreenRow(5)), " Begin  New  Help  Quit");
    EXPECT_NE(door->Output().find("\a\a"), std::string::npos) << door->Output();
    QuitDoor(*door);
  }
  {
    DemoBbs bbs;
    bbs.config.timeLimit = 7;
    auto door = bbs.StartAtMenu(kLightbarUp);
    ASSERT_TRUE(door && door->started());
    EXPECT_EQ(Trimmed(door->ScreenRow(3)), " Begin  New  Help  Quit");
    EXPECT_EQ(door->ScreenText().find("WARNING"), std::string::npos);
    QuitDoor(*door);
  }
}

TEST(SessionE2eTest, NotEnoughTimeEndsAtOnceWithoutAStatusLine) {
  DemoBbs bbs;
  bbs.SetMinutesLeft(0, 60);  // logged on an hour ago, limit 60
  bbs.WriteFiles();
  // Local mode draws row 25 too, so a status line would show in its output.
  // (Local mode clears the sysop's screen on the way out, so the raw output
  // is what is checked.)
  DoorProcess door(bbs.Options(true));
  ASSERT_TRUE(door.started()) << door.startError();
  EXPECT_TRUE(door.WaitForOutput("You do not have enough time to run this door.  Sorry.", kWaitMs));
  EXPECT_EQ(door.WaitExit(kWaitMs), 0);
  EXPECT_EQ(door.Output().find("User:"), std::string::npos);
  EXPECT_EQ(door.Output().find("Bimodem Transfer Area"), std::string::npos);
}

TEST(SessionE2eTest, NewFilesListPagesAndSpaceAborts) {
  DemoBbs bbs;
  bbs.user.pageLength = 10;
  bbs.AddArea("GAMES", 30);
  bbs.AddArea("UTILS", 5);
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->Send("N"));
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  // 1 + 2 for the heading, then 7 rows fill the page of 10. All entries are
  // of one day, so the latest added comes first.
  EXPECT_NE(door->ScreenText().find("GAM1030.ZIP"), std::string::npos);
  EXPECT_NE(door->ScreenText().find("GAM1024.ZIP"), std::string::npos);
  EXPECT_EQ(door->ScreenText().find("GAM1023.ZIP"), std::string::npos);
  // The first key continues; the space right behind it stops the list.
  ASSERT_TRUE(door->Send("x "));
  ASSERT_TRUE(door->WaitForText("^C", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs));
  std::string screen = door->ScreenText();
  EXPECT_EQ(screen.find("--more--"), std::string::npos);  // the prompt was wiped
  EXPECT_EQ(screen.find("Searching [UTILS]"), std::string::npos);
  EXPECT_EQ(door->Output().find("UTI1001.ZIP"), std::string::npos);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kLightbarRow, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

std::vector<std::string> HelpLinesWithoutCodes() {
  std::ifstream in(std::string(KORVANTE_SOURCE_DIR) + "/session/KORVANTE.HLP", std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string shown;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 2 < line.size()) {
        i += 2;  // the help file holds only valid codes
        continue;
      }
      shown += line[i];
    }
    lines.push_back(Trimmed(shown));
  }
  return lines;
}

// With the page length of a full screen no row scrolls away unseen: at the
// first "--more--" the title is still on row 1, at the next one the first row
// written after the first pause.
TEST(SessionE2eTest, NewFilesListPausesBeforeARowWouldScrollAwayUnseen) {
  DemoBbs bbs;
  bbs.user.pageLength = 24;
  bbs.AddArea("GAMES", 30);
  bbs.AddArea("UTILS", 30);
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->Send("N"));
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  door->WaitForQuiet(100, kWaitMs);
  EXPECT_EQ(Trimmed(door->ScreenRow(1)), "New Files List") << door->ScreenText();
  EXPECT_EQ(Trimmed(door->ScreenRow(24)), "--more--");
  // Rows 1-5: title, blank, header, blank, heading; entries on rows 6-23.
  EXPECT_EQ(door->ScreenRow(6).substr(0, 11), "GAM1030.ZIP");
  EXPECT_EQ(door->ScreenRow(23).substr(0, 11), "GAM1013.ZIP");
  ASSERT_TRUE(door->Send("x"));
  ASSERT_TRUE(door->WaitForText("GAM1012.ZIP", kWaitMs));
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  door->WaitForQuiet(100, kWaitMs);
  // The first row after the pause, written where the prompt stood, is on
  // row 1 now, the prompt again on row 24.
  EXPECT_EQ(door->ScreenRow(1).substr(0, 11), "GAM1012.ZIP") << door->ScreenText();
  EXPECT_EQ(Trimmed(door->ScreenRow(24)), "--more--");
  ASSERT_TRUE(door->Send(" "));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kLightbarRow, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

// No line scrolls away unseen: at every "--more--" the first line written
// since the previous pause (on the first page, the help's title) is still on
// row 1, and the prompt stands on row 24 below a full window.
TEST(SessionE2eTest, HelpPausesBeforeALineWouldScrollAwayUnseen) {
  std::vector<std::string> help = HelpLinesWithoutCodes();
  ASSERT_GT(help.size(), 46u);
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->Send("H"));
  int pauses = 0;
  for (size_t first = 0; first + 23 < help.size(); first += 23) {
    SCOPED_TRACE(first);
    ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
    door->WaitForQuiet(100, kWaitMs);
    EXPECT_EQ(Trimmed(door->ScreenRow(24)), "--more--");
    EXPECT_EQ(Trimmed(door->ScreenRow(1)), help[first]) << door->ScreenText();
    EXPECT_EQ(Trimmed(door->ScreenRow(23)), help[first + 22]);
    if (!help[first + 23].empty()) {
      EXPECT_EQ(door->ScreenText().find(help[first + 23]), std::string::npos);
    }
    EXPECT_EQ(Trimmed(door->ScreenRow(25)), "");
    ++pauses;
    ASSERT_TRUE(door->Send("x"));
    door->WaitForQuiet(200, kWaitMs);
  }
  EXPECT_EQ(pauses, static_cast<int>((help.size() - 1) / 23));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kLightbarRow, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

// Answers every "--more--" of a listing that began at output offset `from`
// on a caller's terminal of 80 x 24 until `end` shows, and checks at each
// that the first line written since the previous pause (told apart by `tag`)
// is still on the screen. Returns the number of pauses.
int AnswerPausesSeeingTheFirstLine(DoorProcess& door, size_t from, const test::LineTag& tag,
                                   const std::string& end) {
  int pauses = 0;
  size_t previous = from;
  for (;;) {
    door.WaitForQuiet(150, kWaitMs);
    const std::string& out = door.Output();
    const size_t more = out.find("--more--", previous);
    if (more == std::string::npos) {
      EXPECT_NE(door.ScreenText().find(end), std::string::npos) << door.ScreenText();
      return pauses;
    }
    ++pauses;
    const std::string first = tag.FirstIn(out.substr(previous, more - previous));
    if (!first.empty()) {
      EXPECT_NE(door.ScreenText().find(first), std::string::npos)
          << "pause " << pauses << ": " << first << " scrolled away\n"
          << door.ScreenText();
    }
    // A line of two rows may pause one row early, on row 23.
    EXPECT_NE(door.ScreenText().find("--more--"), std::string::npos) << door.ScreenText();
    previous = more + 8;
    if (!door.Send("x")) return pauses;
  }
}

// The listing the menu key starts, on a caller's terminal of 80 x 24: at
// each of at least four pauses the first line since the previous one is on
// the screen; then back to the menu and Quit.
void ListWithEveryPagesFirstLineOnScreen(DemoBbs& bbs, const std::string& key,
                                         const test::LineTag& tag) {
  const bool ansi = bbs.config.ansiGraphics != 0;
  auto door = bbs.StartAtMenu(ansi ? kLightbarUp : "(?=Help):");
  ASSERT_TRUE(door && door->started());
  const size_t from = door->Output().size();
  ASSERT_TRUE(door->Send(key));
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  EXPECT_GE(AnswerPausesSeeingTheFirstLine(*door, from, tag, "Press [ENTER]:"), 4);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(ansi ? kLightbarRow : "(?=Help):", kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

// A help file of 80-column lines: each takes two rows of the caller's 80 x
// 24 screen (the wrap, then the line end), and still every pause comes
// before the first line since the previous one scrolls away.
class SessionPagesE2eTest : public ::testing::TestWithParam<bool> {};

TEST_P(SessionPagesE2eTest, HelpOfEightyColumnLinesKeepsEveryPagesFirstLineOnScreen) {
  DemoBbs bbs;
  bbs.config.ansiGraphics = GetParam() ? 1 : 0;
  bbs.rows = 24;
  std::string help;
  for (int i = 1; i <= 60; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "H%02d:", i);
    help += std::string(tag) + std::string(i % 5 == 0 ? 20 : 76, 'a' + i % 26) + "\r\n";
  }
  bbs.SetHelpText(help);
  ListWithEveryPagesFirstLineOnScreen(bbs, "H", test::LineTag{"H", 2, ":"});
}

// New-files rows of 81 to 88 columns (large figures push the description on):
// at every pause the first row since the previous pause is on the screen.
TEST_P(SessionPagesE2eTest, NewFilesRowsWiderThanTheScreenKeepEveryPagesFirstRowOnScreen) {
  DemoBbs bbs;
  bbs.config.ansiGraphics = GetParam() ? 1 : 0;
  bbs.rows = 24;
  bbs.user.pageLength = 24;
  bbs.AddArea("WIDE", 60, [](fx::EntryLayout& e, int i) {
    e.description = "A description of the full forty chars..";
    e.downloads = i % 2 == 0 ? 1234567 : INT32_MIN;
    e.sizeBlocks = i % 3 == 0 ? 2147483647 : 80000000;
  });
  ListWithEveryPagesFirstLineOnScreen(bbs, "N", test::LineTag{"WID", 4, ".ZIP"});
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionPagesE2eTest, ::testing::Bool(), test::AnsiOrPlain());

// Answer a "--more--" and type a space at once: no further row is written.
TEST(SessionE2eTest, SpaceRightAfterANewFilesPauseWritesNoFurtherRow) {
  DemoBbs bbs;
  bbs.user.pageLength = 24;
  bbs.AddArea("GAMES", 40);
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->Send("N"));
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  door->WaitForQuiet(100, kWaitMs);
  const size_t paused = door->Output().size();
  ASSERT_TRUE(door->Send("x "));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  const std::string after = door->Output().substr(paused);
  EXPECT_EQ(after.find(".ZIP"), std::string::npos) << after;
  EXPECT_NE(after.find("^C"), std::string::npos);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kLightbarRow, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

// After Quit's last prompt the door sends nothing more.
TEST(SessionE2eTest, QuitSendsNothingAfterTheFinalPrompt) {
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  QuitDoor(*door);
  const std::string& out = door->Output();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.substr(out.size() - 2), "]:")
      << ::testing::PrintToString(out.substr(out.rfind("Press")));
}

// The same after the help screen, in colour: the screen's reset comes
// before the final prompt.
TEST(SessionE2eTest, QuitAfterHelpSendsNothingAfterTheFinalPrompt) {
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->Send("H"));
  ASSERT_TRUE(door->WaitForText("Korvante Bimodem Transfer Door", kWaitMs)) << door->ScreenText();
  // Every pause of the door's own help text answered, back to the menu.
  for (int i = 0; i < 20 && !door->WaitForText(kLightbarRow, 500); ++i) {
    ASSERT_TRUE(door->Send("\r"));
  }
  ASSERT_NE(door->ScreenText().find(kLightbarRow), std::string::npos) << door->ScreenText();
  QuitDoor(*door);
  const std::string& out = door->Output();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.substr(out.size() - 2), "]:")
      << ::testing::PrintToString(out.substr(out.rfind("Press")));
}

TEST(SessionE2eTest, HangUpAtAPromptEndsWithinASecond) {
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp);
  ASSERT_TRUE(door && door->started());
  door->HangUp();
  EXPECT_EQ(door->WaitExit(1000), 0);
}

TEST(SessionE2eTest, EndOfInputAtAPromptEndsWithinASecond) {
  DemoBbs bbs;
  bbs.config.ansiGraphics = 0;
  bbs.WriteFiles();
  DoorOptions options = bbs.Options();
  options.usePty = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.started()) << door.startError();
  ASSERT_TRUE(door.WaitForText("(?=Help): ", kWaitMs)) << door.Output();
  door.CloseInput();
  EXPECT_EQ(door.WaitExit(1000), 0);
}

std::string ExpectedStatusLine(int used) {
  auto padLeft = [](std::string s, size_t n) {
    return std::string(n > s.size() ? n - s.size() : 0, ' ') + s;
  };
  std::string name = "Demo Caller";
  return " User: " + name + std::string(26 - name.size(), ' ') + "Access: " + padLeft("50", 3) +
         "/" + padLeft("50", 3) + "  Time: " + padLeft(std::to_string(used), 4) + "/" +
         padLeft("60", 4) + " Node " + "1  " + "sacnl ";
}

TEST(SessionE2eTest, LocalModeShowsTheStatusLineOnRowTwentyFive) {
  DemoBbs bbs;
  auto door = bbs.StartAtMenu(kLightbarUp, true);
  ASSERT_TRUE(door && door->started());
  ASSERT_TRUE(door->WaitForText(" User: Demo Caller", kWaitMs)) << door->ScreenText();
  std::string row = door->ScreenRow(25);
  EXPECT_TRUE(row == ExpectedStatusLine(0) || row == ExpectedStatusLine(1)) << "[" << row << "]";
  // The bar attribute: white on blue.
  EXPECT_EQ(door->Cell(25, 1).PcForeground(), 15);
  EXPECT_EQ(door->Cell(25, 1).PcBackground(), 1);
  EXPECT_EQ(door->Cell(25, 80).PcBackground(), 1);
  QuitDoor(*door);
}

}  // namespace
}  // namespace korvante
