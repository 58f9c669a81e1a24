// The upload area list and the choice of the upload area.
#include <gtest/gtest.h>

#include <string>

#include "terminal/console.h"
#include "transfer/upload_area.h"
#include "transfer_world.h"

namespace korvante::transfer_test {
namespace {

class UploadAreaTest : public TransferWorld {
 protected:
  // The keys arrive once the door waits at the prompt, so the first
  // listing's abort check does not take them.
  std::string Choose(const std::string& keys) {
    fake->TypeAfterTicks(1, keys);
    return ChooseUploadArea(CurrentRun().caller);
  }
  // One Enter for each of n pauses, arriving while the door waits.
  void AnswerPauses(int n) {
    for (int i = 1; i <= n; ++i) fake->TypeAfterTicks(static_cast<uint32_t>(i), "\r");
  }
};

TEST_F(UploadAreaTest, ListShowsOnlyUsableAreasInColumns) {
  Area& up = AddArea("UPLOADS");
  up.area.description = "New uploads";
  up.area.valueTenths = 15;
  up.area.freeKilobytes = 500;
  Area& upd = AddArea("UPDATES");
  upd.area.readOnly = 1;
  Area& priv = AddArea("PRIVATE");
  priv.area.accessLevel = 100;
  Area& wo = AddArea("WONLY");
  wo.area.writeOnly = 1;
  wo.area.valueTenths = 1234;
  wo.area.freeKilobytes = 12345;
  Area& zero = AddArea("ZERO");
  zero.area.description = "Zero value";
  Start();
  ShowUploadAreas(CurrentRun().caller);
  EXPECT_EQ(Row(2), " Directory                                            St  Val   Free");
  EXPECT_EQ(Row(3), std::string(78, '-'));
  EXPECT_EQ(Row(4), "UPLOADS   New uploads                                 RW  1.5   500k");
  EXPECT_EQ(Row(5), "WONLY     WONLY files                                 W   123.4 12345k");
  EXPECT_EQ(Row(6), "ZERO      Zero value                                  RW  0.0     0k");
  EXPECT_EQ(Row(7), "");
  EXPECT_EQ(RowOf("UPDATES"), 0);
  EXPECT_EQ(RowOf("PRIVATE"), 0);
}

TEST_F(UploadAreaTest, AnsiListHasNoRuleAndTheBarHeader) {
  AddArea("UPLOADS");
  config.ansiGraphics = 1;
  config.barForeground = 14;
  config.barBackground = 1;
  Start();
  ShowUploadAreas(CurrentRun().caller);
  EXPECT_EQ(fake->screen().At(2, 2).attr, 14 + 16 * 1);
  EXPECT_EQ(Row(3).substr(0, 7), "UPLOADS");
}

TEST_F(UploadAreaTest, UnusableAreaIsRefusedAndTheEmptyAnswerGivesUp) {
  AddArea("UPLOADS");
  AddArea("UPDATES").area.readOnly = 1;
  AddArea("PRIVATE").area.accessLevel = 100;
  Start();
  EXPECT_EQ(Choose("UPDATES\rprivate\rNOSUCH\r\r"), "");
  EXPECT_EQ(CountOf(ScreenText(), "Directory not found or not available."), 3);
  EXPECT_EQ(CurrentUploadArea(), nullptr);
}

TEST_F(UploadAreaTest, PrefixIsUpperCasedAndFound) {
  AddArea("GAMES");
  AddArea("UPLOADS");
  Start();
  EXPECT_EQ(Choose("up\r"), "UP");
  ASSERT_NE(CurrentUploadArea(), nullptr);
  EXPECT_EQ(CurrentUploadArea()->name, "UPLOADS");
  // Without ANSI nothing is written over the typed text.
  int row = RowOf("Enter Dir Name [? for List]: ");
  EXPECT_EQ(Row(row), "Enter Dir Name [? for List]: UP");
}

TEST_F(UploadAreaTest, AnsiWritesTheAreaNameOverTheTypedText) {
  AddArea("UPLOADS");
  config.ansiGraphics = 1;
  Start();
  EXPECT_EQ(Choose("up\r"), "UP");
  int row = RowOf("Enter Dir Name [? for List]: ");
  EXPECT_EQ(Row(row), "Enter Dir Name [? for List]: UPLOADS");
  EXPECT_EQ(fake->screen().CursorRow(), row + 1);
}

TEST_F(UploadAreaTest, QuestionMarkListsAgainAndAbortedListChoosesNothing) {
  for (const char* name : {"AAA", "BBB", "CCC"}) AddArea(name);
  Start();
  // "?" lists again and a blank stops that listing; then the empty answer.
  fake->TypeAfterTicks(1, "?\r ");
  fake->TypeAfterTicks(5, "\r");
  EXPECT_EQ(ChooseUploadArea(CurrentRun().caller), "");
  EXPECT_EQ(CountOf(fake->CallerOutput(), "Enter Dir Name"), 2);
  EXPECT_EQ(CountOf(fake->CallerOutput(), "^C"), 1);
  EXPECT_EQ(CurrentUploadArea(), nullptr);
}

TEST_F(UploadAreaTest, PagingCountsFromThreeAndEveryAreaOfTheList) {
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%02d", i);
    AddArea(name);
  }
  users[0].pageLength = 20;
  Start();
  AnswerPauses(2);
  ShowUploadAreas(CurrentRun().caller);
  std::string out = fake->CallerOutput();
  size_t firstMore = out.find("--more--");
  ASSERT_NE(firstMore, std::string::npos);
  // The first pause comes after 17 shown areas, the next after 20 more.
  EXPECT_NE(out.rfind("A16", firstMore), std::string::npos);
  EXPECT_EQ(out.rfind("A17", firstMore), std::string::npos);
  size_t secondMore = out.find("--more--", firstMore + 1);
  ASSERT_NE(secondMore, std::string::npos);
  EXPECT_NE(out.rfind("A36", secondMore), std::string::npos);
  EXPECT_EQ(out.rfind("A37", secondMore), std::string::npos);
  EXPECT_EQ(CountOf(out, "--more--"), 2);
}

// A page length of 0 asks for no count, and one longer than the screen
// cannot be reached: the screen alone decides. The blank line, the header
// and the rule take rows 1-3, 20 areas rows 4-23; the 21st would scroll
// row 1 away, so the pause comes first, and the other 20 fit the next page.
class UploadAreaPageLengthTest : public UploadAreaTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(UploadAreaPageLengthTest, PausesOnlyWhenTheScreenIsFull) {
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%02d", i);
    AddArea(name);
  }
  users[0].pageLength = static_cast<uint8_t>(GetParam());
  Start();
  AnswerPauses(3);
  ShowUploadAreas(CurrentRun().caller);
  fake->Flush();
  const std::string out = fake->CallerOutput();
  const size_t more = out.find("--more--");
  ASSERT_NE(more, std::string::npos);
  EXPECT_NE(out.rfind("A19", more), std::string::npos);
  EXPECT_EQ(out.rfind("A20", more), std::string::npos);
  EXPECT_EQ(CountOf(out, "--more--"), 1);
  EXPECT_NE(out.find("A39"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadAreaPageLengthTest, ::testing::Values(0, 40, 255),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "PageLength" + std::to_string(info.param);
                         });

// Space typed at once after the pause is answered ends the list before the
// next area.
TEST_F(UploadAreaTest, SpaceRightAfterThePauseEndsTheListBeforeTheNextArea) {
  for (int i = 0; i < 30; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%02d", i);
    AddArea(name);
  }
  Start();
  fake->TypeAfterTicks(1, "x ");
  ShowUploadAreas(CurrentRun().caller);
  fake->Flush();
  const std::string out = fake->CallerOutput();
  EXPECT_EQ(CountOf(out, "--more--"), 1);
  EXPECT_NE(out.find("A19"), std::string::npos);
  EXPECT_EQ(out.find("A20"), std::string::npos);
  EXPECT_GT(out.find("^C"), out.find("--more--"));
}

TEST_F(UploadAreaTest, CurrentAreaSurvivesARebuildOfTheList) {
  AddArea("UPLOADS");
  Start();
  Choose("UPLOADS\r");
  LoadFileAreas();
  ASSERT_NE(CurrentUploadArea(), nullptr);
  EXPECT_EQ(CurrentUploadArea()->name, "UPLOADS");
  EXPECT_EQ(CurrentUploadArea(), FindFileArea("UPLOADS"));
}

// A prefix takes the first area in name order that it matches and that the
// caller may use; an unusable one before it does not hide it.
TEST_F(UploadAreaTest, PrefixPicksTheFirstUsableMatch) {
  AddArea("UPA").area.accessLevel = 100;
  AddArea("UPDATES").area.readOnly = 1;
  AddArea("UPLOADS");
  AddArea("UPX");
  Start();
  EXPECT_EQ(Choose("up\r"), "UP");
  ASSERT_NE(CurrentUploadArea(), nullptr);
  EXPECT_EQ(CurrentUploadArea()->name, "UPLOADS");
  EXPECT_EQ(CountOf(ScreenText(), "Directory not found"), 0);
  // A substring too, among the usable areas only.
  EXPECT_EQ(Choose("X\r"), "X");
  ASSERT_NE(CurrentUploadArea(), nullptr);
  EXPECT_EQ(CurrentUploadArea()->name, "UPX");
}

// Two areas of one name: the one checked at the prompt is the one used, by
// its FILEDIR.SL2 record, also after the list is rebuilt.
TEST_F(UploadAreaTest, TwoAreasOfOneNameKeepTheCheckedOne) {
  // Built as UPLOADR (the builder keeps names unique) so that it comes first, renamed below.
  Area& closed = AddArea("UPLOADR", "C:\\FILES\\CLOSED\\");
  closed.area.accessLevel = 200;
  closed.area.dirFilePath = "C:\\BBS\\CLOSED\\";
  closed.writeDirectoryFile = false;
  AddArea("UPLOADS", "C:\\FILES\\OPEN\\");
  fs::create_directories(Host("BBS/CLOSED"));
  fx::DirectoryLayout header;
  header.filePath = "C:\\FILES\\CLOSED\\";
  header.accessLevel = 200;
  fx::WriteFileBytes(Host("BBS/CLOSED/UPLOADS.SL2"), fx::BuildDirectoryFile(header, {}));
  fx::WriteFileBytes(Host("BBS/CLOSED/UPLOADR.SL2"), fx::BuildDirectoryFile(header, {}));
  Start();
  fx::Bytes filedir = fx::ReadFileBytes(Host("BBS/DATA/FILEDIR.SL2"));
  for (size_t at = 24; at + 312 <= filedir.size(); at += 312) {
    if (fx::PeekString(filedir, at + 17, 8) == "UPLOADR") filedir[at + 17 + 7] = 'S';
  }
  fx::WriteFileBytes(Host("BBS/DATA/FILEDIR.SL2"), filedir);
  LoadFileAreas();
  int listed = 0;
  for (FileArea* a = FileAreaList(); a != nullptr; a = a->next) listed += a->name == "UPLOADS";
  ASSERT_EQ(listed, 2);
  EXPECT_EQ(Choose("UPLOADS\r"), "UPLOADS");
  for (int rebuild = 0; rebuild < 2; ++rebuild) {
    SCOPED_TRACE(rebuild);
    FileArea* area = CurrentUploadArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->filePath, "C:\\FILES\\OPEN\\");
    EXPECT_EQ(area->accessLevel, 0);
    ASSERT_TRUE(OpenDirectory(*area));
    EXPECT_EQ(OpenedDirectory().file.file.path, "C:\\BBS\\DATA\\UPLOADS.SL2");
    CloseDirectory();
    LoadFileAreas();
  }
}

}  // namespace
}  // namespace korvante::transfer_test
