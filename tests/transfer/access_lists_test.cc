// KORVANTE.DIR and KORVANTE.REJ, and the ratio notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/access_lists.h"
#include "transfer_world.h"
#include "tests/support/sysop_log_file.h"

namespace korvante::transfer_test {
namespace {

class AccessLists : public TransferWorld {
 protected:
  void SetUp() override {
    TransferWorld::SetUp();
    fake->MapDrive('D', Host("D"));
    fake->MapDrive('E', Host("E"));
    AddArea("CFILES", "C:\\FILES\\C\\");
    AddArea("DFILES", "D:\\FILES\\");
    AddArea("EFILES", "E:\\FILES\\");
    AddArea("LOWER", "c:\\LOWER\\");
  }
  std::string Dir() { return ReadHostFile("BBS/NODE1/KORVANTE.DIR"); }
  std::string Rej() { return ReadHostFile("BBS/NODE1/KORVANTE.REJ"); }
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\r\n";
    return all;
  }
};

// A list that cannot be written is the sysop's to hear of, once, with the
// host's reason; the other list is still written.
TEST_F(AccessLists, ListThatCannotBeWrittenIsLogged) {
  Start();
  std::filesystem::create_directories(Host("BBS/NODE1/KORVANTE.DIR"));  // in the way
  test::SysopLogFile log(Host("sysop.log"));
  BuildTransferLists(CurrentRun().caller);
  const std::vector<std::string> lines = log.Failures();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find("transfer list cannot be written (Bimodem gets it short or not at all) "
                          "at " + Host("BBS/NODE1/KORVANTE.DIR") + ": "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(Rej(), "");
}

TEST_F(AccessLists, RejectListFollowsTheDriveArgument) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rejected;
  } cases[] = {
      {{}, {"C:\\FILES\\C\\", "D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}},
      {{"/"}, {"C:\\FILES\\C\\", "D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}},
      {{"/CD"}, {"E:\\FILES\\", "c:\\LOWER\\"}},
      // The first character is dropped whatever it is.
      {{"CD"}, {"C:\\FILES\\C\\", "E:\\FILES\\", "c:\\LOWER\\"}},
      // Only the argument is upper-cased; a lower-case stored drive never matches.
      {{"/cd"}, {"E:\\FILES\\", "c:\\LOWER\\"}},
      {{"-DDEE"}, {"C:\\FILES\\C\\", "c:\\LOWER\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    fake->SetArguments(c.args);
    Start();
    BuildTransferLists(CurrentRun().caller);
    EXPECT_EQ(Rej(), Lines(c.rejected));
    EXPECT_EQ(Dir(), Lines({"C:\\FILES\\C\\", "D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}));
    ResetExitHandlers();
    CloseUserFile();
  }
}

TEST_F(AccessLists, DownloadListLeavesOutClosedAndWriteOnlyAreas) {
  areas[0].area.accessLevel = 200;  // above the caller's level 50
  areas[1].area.writeOnly = 1;
  fake->SetArguments({"/C"});
  Start();
  BuildTransferLists(CurrentRun().caller);
  EXPECT_EQ(Dir(), Lines({"E:\\FILES\\", "c:\\LOWER\\"}));
  // The reject decision does not depend on the caller's access.
  EXPECT_EQ(Rej(), Lines({"D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}));
}

TEST_F(AccessLists, ListsGoToTheHomeDirectoryWhateverTheCurrentOne) {
  fake->SetCurrentDirectory("C:\\DOORS");
  WriteHostFile("BBS/NODE1/KORVANTE.DIR", "stale line from an earlier caller\r\n");
  Start();
  BuildTransferLists(CurrentRun().caller);
  EXPECT_EQ(Dir(), Lines({"C:\\FILES\\C\\", "D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}));
  EXPECT_FALSE(Exists("DOORS/KORVANTE.DIR"));
  EXPECT_FALSE(Exists("DOORS/KORVANTE.REJ"));
}

TEST_F(AccessLists, NoAreasGiveEmptyLists) {
  areas.clear();
  Start();
  BuildTransferLists(CurrentRun().caller);
  EXPECT_TRUE(Exists("BBS/NODE1/KORVANTE.DIR"));
  EXPECT_TRUE(Exists("BBS/NODE1/KORVANTE.REJ"));
  EXPECT_EQ(Dir(), "");
  EXPECT_EQ(Rej(), "");
}

TEST_F(AccessLists, RatioTest) {
  struct Case {
    uint8_t limit;
    int32_t downloaded, uploaded;
    bool notice;
  } cases[] = {
      {0, 100000, 0, false}, {3, 300, 100, true}, {3, 299, 100, false},
      {5, 5, 0, true},       {5, 4, 0, false},    {1, 0, 0, false},
      {2, 1000, 499, true},  {2, 1000, 500, true}, {2, 1000, 501, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.limit) << " " << c.downloaded << "/" << c.uploaded);
    users[0].ratioLimit = c.limit;
    users[0].downloadKilobytes = c.downloaded;
    users[0].uploadKilobytes = c.uploaded;
    fake->SetArguments({"/C"});
    Start();
    fake->Type("\r");
    BuildTransferLists(CurrentRun().caller);
    const bool shown = RowOf("NOTICE") != 0;
    EXPECT_EQ(shown, c.notice);
    EXPECT_EQ(Dir().empty(), c.notice);
    EXPECT_EQ(Rej(), Lines({"D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}));
    ResetExitHandlers();
    CloseUserFile();
    ClearWindow();
  }
}

TEST_F(AccessLists, NoticeScreen) {
  users[0].ratioLimit = 1;
  users[0].downloadKilobytes = 10;
  config.alertColor = 12;
  config.normalColor = 3;
  Start();
  fake->Type("\r");
  BuildTransferLists(CurrentRun().caller);
  EXPECT_EQ(fake->screen().RowText(1), std::string(36, ' ') + "NOTICE" + std::string(38, ' '));
  EXPECT_EQ(fake->screen().At(1, 37).attr & 0x8F, 0x8C);  // alert colour, blinking
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "Korvante reports your download/upload ratio has been exceeded.  Therefore,");
  EXPECT_EQ(Row(4), "you will not be able to download files requested in your transfer list,");
  EXPECT_EQ(Row(5), "but uploading will be permitted.  Sorry.");
  EXPECT_EQ(fake->screen().At(3, 1).attr & 0x0F, 3);
  EXPECT_NE(ScreenText().find("Press [ENTER]:"), std::string::npos);
  EXPECT_TRUE(Exists("BBS/NODE1/KORVANTE.DIR"));
  EXPECT_EQ(Dir(), "");
}

TEST_F(AccessLists, SessionEndingAtTheNoticeLeavesNoDownloadsOffered) {
  users[0].ratioLimit = 1;
  users[0].downloadKilobytes = 10;
  Start();
  fake->HangUpWhenKeysRunOut(true);
  EXPECT_EQ(ExitCodeOf([] { BuildTransferLists(CurrentRun().caller); }), 0);
  EXPECT_EQ(Dir(), "");
}

}  // namespace
}  // namespace korvante::transfer_test
