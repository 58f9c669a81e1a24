// Dates of this century through the real door: a file uploaded today through
// the stand-in BIMODEM.COM is in the new-files list of a caller who last
// called yesterday, whether the area's date list was built by day numbers or
// by the older rule that put every year byte below 87 behind 1987-1999.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/count.h"
#include "tests/support/door_process.h"
#include "tests/support/host_bbs.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;
using test::CountOf;
using test::DoorOptions;
using test::DoorProcess;
using test::DosPath;
using test::MinuteOfDay;

using test::kWaitMs;
const char* const kMenu = " Begin  New  Help  Quit";

// The host's local date `delta` days from today, as the BBS stores it.
fx::Date3 DaysFromToday(int delta) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  tm.tm_mday += delta;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  time_t then = mktime(&tm);
  localtime_r(&then, &tm);
  return {static_cast<uint8_t>(tm.tm_year % 100), static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_mday)};
}

// The new-files list's date column: " M-dd-yy" or "MM-dd-yy".
std::string ListDate(const fx::Date3& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%2u-%02u-%02u", d.month, d.day, d.year % 100u);
  return text;
}

fx::EntryLayout Entry(const std::string& name, fx::Date3 date) {
  fx::EntryLayout e;
  e.fileName = name;
  e.description = "Listed as " + name;
  e.sizeBlocks = 16;
  e.dateAdded = date;
  return e;
}

// One upload area, UPLOADS, whose directory file the test fills.
class UploadBbs {
 public:
  UploadBbs() {
    test::MakeHostBbsDirs(root_, {"UPLOADS"});
    config = test::HostBbsConfig(root_);
    config.ansiGraphics = 1;
    config.lastCallDate = DaysFromToday(-1);
    user.name = "Demo Caller";
    area.name = "UPLOADS";
    area.dirFilePath = DosPath(Path("data/"));
    area.description = "Uploads";
    area.filePath = DosPath(Path("UPLOADS/"));
    header.description = area.description;
    header.filePath = area.filePath;
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  std::unique_ptr<DoorProcess> StartAtMenu(const std::string& script) {
    int logon = MinuteOfDay();
    config.logonHour = static_cast<uint8_t>(logon / 60);
    config.logonMinute = static_cast<uint8_t>(logon % 60);
    config.timeLimit = 60;
    fx::WriteFileBytes(Path("node1/CONFIG.SL2"), fx::BuildConfig(config));
    fx::WriteFileBytes(Path("data/NODES.SL2"), fx::BuildNodesFile(2));
    fx::WriteFileBytes(Path("data/USER.SL2"), fx::BuildUserFile({user}));
    fx::WriteFileBytes(Path("data/FILEDIR.SL2"), fx::BuildFileDir({area}));
    fx::WriteFileBytes(Path("data/UPLOADS.SL2"), fx::BuildDirectoryFile(header, entries));
    fx::WriteFileBytes(Path("node1/BIMODEM.CFG"), fx::BuildBimodemConfig({}));
    std::ofstream(Path("script.txt"), std::ios::binary) << script;

    DoorOptions o;
    o.args = {"/C"};
    o.cwd = Path("node1");
    o.env = {{"VORUR", DosPath(Path("node1"))},
             {"KORVANTE_LOCAL", ""},
             {"BIMODEM_REMOTE", Path("script.txt")},
             {"PATH", test::BinaryDir() + ":/usr/bin:/bin"}};
    auto door = std::make_unique<DoorProcess>(o);
    EXPECT_TRUE(door->started()) << door->startError();
    EXPECT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
    return door;
  }

  fx::ConfigLayout config;
  fx::UserLayout user;
  fx::AreaLayout area;
  fx::DirectoryLayout header;
  std::vector<fx::EntryLayout> entries;

 private:
  test::TempDir scratch_{"kvd"};  // area paths hold at most 38 characters
  std::string root_ = scratch_.path();
};

struct ListCase {
  const char* what;
  bool oldRule;
  std::vector<fx::EntryLayout> entries;
  std::vector<std::string> listed;  // besides the upload, in list order
  std::vector<std::string> notListed;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class DatesE2eTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(DatesE2eTest, UploadOfTodayIsANewFileForYesterdaysCaller) {
  const ListCase& c = GetParam();
  UploadBbs bbs;
  bbs.header.oldDateRule = c.oldRule;
  bbs.entries = c.entries;
  auto door = bbs.StartAtMenu("upload TODAY.ZIP 3000 Uploaded today\n");
  ASSERT_TRUE(door->Send("B"));
  ASSERT_TRUE(door->WaitForText("Enter Dir Name [? for List]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("TODAY.ZIP uploaded successfully...", kWaitMs))
      << door->ScreenText();
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();

  ASSERT_TRUE(door->Send("N"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  std::string screen = door->ScreenText();
  EXPECT_EQ(CountOf(screen, "Searching [UPLOADS]"), 1) << screen;
  EXPECT_EQ(CountOf(screen, "No new files"), 0) << screen;
  // The upload leads, stamped today.
  size_t row = screen.find("TODAY.ZIP");
  ASSERT_NE(row, std::string::npos) << screen;
  std::string line = screen.substr(row, screen.find('\n', row) - row);
  EXPECT_NE(line.find(ListDate(DaysFromToday(0)) + "  Uploaded today"), std::string::npos) << line;
  size_t at = row;
  for (const std::string& name : c.listed) {
    size_t found = screen.find(name);
    EXPECT_NE(found, std::string::npos) << c.what << ": " << name << "\n" << screen;
    EXPECT_GT(found, at) << c.what << ": " << name << " out of order\n" << screen;
    at = found;
  }
  for (const std::string& name : c.notListed) {
    EXPECT_EQ(CountOf(screen, name), 0) << c.what << ": " << name << "\n" << screen;
  }
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("Q"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);

  // The directory is sound after the door's insert, in either order.
  std::string check =
      test::BinaryDir() + "/korvante-check " + bbs.Path("data/UPLOADS.SL2") + " > /dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatesE2eTest,
    ::testing::Values(
        ListCase{"a date list by day numbers",
                 false,
                 {Entry("OLD95.ZIP", {95, 5, 5}), Entry("LASTWEEK.ZIP", DaysFromToday(-7)),
                  Entry("SAMEDAY.ZIP", DaysFromToday(-1))},
                 {"SAMEDAY.ZIP"},
                 {"LASTWEEK.ZIP", "OLD95.ZIP"}},
        // Built by the older rule: this century behind 1987-1999, and a file
        // that software added this morning at the head of that tail.
        ListCase{"a date list by the older rule",
                 true,
                 {Entry("OLD95.ZIP", {95, 5, 5}), Entry("OLD99.ZIP", {99, 1, 1}),
                  Entry("Y2K.ZIP", {0, 1, 1}), Entry("LASTWEEK.ZIP", DaysFromToday(-7)),
                  Entry("MORNING.ZIP", DaysFromToday(0))},
                 {"MORNING.ZIP"},
                 {"LASTWEEK.ZIP", "Y2K.ZIP", "OLD95.ZIP", "OLD99.ZIP"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) {
      return info.index == 0 ? std::string("DayNumberOrder") : std::string("OlderRuleOrder");
    });

// A node killed inside its insert left the index header naming the former
// head, whose prev link already names the new entry. The next upload
// completes that step and is added instead of being refused.
TEST(DatesE2eRecoveryTest, UploadAfterAnInterruptedInsertIsAdded) {
  UploadBbs bbs;
  bbs.entries = {Entry("OLDER.ZIP", DaysFromToday(-9)), Entry("CUTSHORT.ZIP", DaysFromToday(-3))};
  // Records: 1 OLDER, 2 CUTSHORT (the head). The header still names 1.
  fx::Bytes built = fx::BuildDirectoryFile(bbs.header, bbs.entries);
  ASSERT_EQ(fx::PeekU32(built, 16), 2u);
  ASSERT_EQ(fx::PeekU32(built, 268 + 9), 2u);
  fx::PatchU32(built, 16, 1);
  auto door = bbs.StartAtMenu("upload TODAY.ZIP 3000 Uploaded today\n");
  ASSERT_TRUE(fx::WriteFileBytes(bbs.Path("data/UPLOADS.SL2"), built));
  ASSERT_TRUE(door->Send("B"));
  ASSERT_TRUE(door->WaitForText("Enter Dir Name [? for List]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  EXPECT_NE(door->ScreenText().find("TODAY.ZIP uploaded successfully..."), std::string::npos)
      << door->ScreenText();
  EXPECT_EQ(CountOf(door->ScreenText(), "Error adding file"), 0) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("Q"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);

  fx::Bytes after = fx::ReadFileBytes(bbs.Path("data/UPLOADS.SL2"));
  EXPECT_EQ(fx::PeekU32(after, 16), 3u);                  // the upload heads the list
  EXPECT_EQ(fx::PeekU32(after, 268 + 2 * 256 + 13), 2u);  // then CUTSHORT
  std::string check =
      test::BinaryDir() + "/korvante-check " + bbs.Path("data/UPLOADS.SL2") + " > /dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 0);
}

}  // namespace
}  // namespace korvante
