// KORVANTE.DIR and KORVANTE.REJ, and the ratio notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer/access_lists.h"
#include "transfer_world.h"
#include "tests/support/sysop_log_file.h"

namespace korvante::transfer_test {
namespace {

class AccessListsTest : public TransferWorld {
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

// A list that cannot be written is the sysop's to hear of, with the host's
// reason, and so is a list that cannot be removed either (the transfer is
// then refused); the other list is still written.
TEST_F(AccessListsTest, ListThatCannotBeWrittenIsLogged) {
  Start();
  std::filesystem::create_directories(Host("BBS/NODE1/KORVANTE.DIR"));  // in the way
  test::SysopLogFile log(Host("sysop.log"));
  BuildTransferLists(CurrentRun().caller);
  const std::vector<std::string> lines = log.Failures();
  ASSERT_EQ(lines.size(), 2u) << log.Text();
  const std::string path = Host("BBS/NODE1/KORVANTE.DIR") + ": Is a directory";
  EXPECT_NE(lines[0].find("transfer list cannot be written whole (it is removed) at " + path),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("transfer list cannot be removed either at " + path), std::string::npos)
      << lines[1];
  EXPECT_NE(Rej(), "");
  EXPECT_NE(CurrentRun().transferRefusal, "");
}

TEST_F(AccessListsTest, RejectListFollowsTheDriveArgument) {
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

TEST_F(AccessListsTest, DownloadListLeavesOutClosedAndWriteOnlyAreas) {
  areas[0].area.accessLevel = 200;  // above the caller's level 50
  areas[1].area.writeOnly = 1;
  fake->SetArguments({"/C"});
  Start();
  BuildTransferLists(CurrentRun().caller);
  EXPECT_EQ(Dir(), Lines({"E:\\FILES\\", "c:\\LOWER\\"}));
  // The reject decision does not depend on the caller's access.
  EXPECT_EQ(Rej(), Lines({"D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}));
}

TEST_F(AccessListsTest, ListsGoToTheHomeDirectoryWhateverTheCurrentOne) {
  fake->SetCurrentDirectory("C:\\DOORS");
  WriteHostFile("BBS/NODE1/KORVANTE.DIR", "stale line from an earlier caller\r\n");
  Start();
  BuildTransferLists(CurrentRun().caller);
  EXPECT_EQ(Dir(), Lines({"C:\\FILES\\C\\", "D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"}));
  EXPECT_FALSE(Exists("DOORS/KORVANTE.DIR"));
  EXPECT_FALSE(Exists("DOORS/KORVANTE.REJ"));
}

TEST_F(AccessListsTest, NoAreasGiveEmptyLists) {
  areas.clear();
  Start();
  BuildTransferLists(CurrentRun().caller);
  EXPECT_TRUE(Exists("BBS/NODE1/KORVANTE.DIR"));
  EXPECT_TRUE(Exists("BBS/NODE1/KORVANTE.REJ"));
  EXPECT_EQ(Dir(), "");
  EXPECT_EQ(Rej(), "");
}

// A list that cannot be made or written never ends the door: the list is
// missing, short or cut, and the door goes on with what was written.
// Whatever fails on a list, it is not left half written nor with an earlier
// caller's lines: it is removed, the other list comes out whole, and the
// door runs on.
TEST_F(AccessListsTest, ListFileErrorsRemoveTheListAndKeepTheOtherWhole) {
  const std::vector<std::string> all = {"C:\\FILES\\C\\", "D:\\FILES\\", "E:\\FILES\\",
                                        "c:\\LOWER\\"};
  const std::vector<std::string> rejected = {"D:\\FILES\\", "E:\\FILES\\", "c:\\LOWER\\"};
  const std::string stale = "C:\\SYSOP\\\r\n";
  struct Case {
    const char* what;
    const char* file;  // the list that fails
    void (*fail)(test::FileScript&);
  } cases[] = {
      {"download list not created", "KORVANTE.DIR",
       [](test::FileScript& s) {
         s.openFault = {dos::kAccessDenied, -1};
       }},
      {"reject list not created", "KORVANTE.REJ",
       [](test::FileScript& s) {
         s.openFault = {dos::kAccessDenied, -1};
       }},
      {"first download line refused", "KORVANTE.DIR",
       [](test::FileScript& s) {
         s.writeFault = {dos::kAccessDenied, 1};
       }},
      {"second reject line refused", "KORVANTE.REJ",
       [](test::FileScript& s) {
         s.writeFault = {dos::kAccessDenied, 1, 1};
       }},
      {"reject lines cut short", "KORVANTE.REJ", [](test::FileScript& s) { s.shortWrite = 3; }},
      {"close of the download list fails", "KORVANTE.DIR",
       [](test::FileScript& s) {
         s.closeFault = {dos::kGeneralFailure, -1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier caller's lists are there to be replaced.
    WriteHostFile("BBS/NODE1/KORVANTE.DIR", stale);
    WriteHostFile("BBS/NODE1/KORVANTE.REJ", stale);
    for (const char* name : {"KORVANTE.DIR", "KORVANTE.REJ"})
      *fake->Script(name) = test::FileScript{};
    c.fail(*fake->Script(c.file));
    Start();
    EXPECT_EQ(ExitCodeOf([] { BuildTransferLists(CurrentRun().caller); }), -1);
    const bool dirFails = std::string(c.file) == "KORVANTE.DIR";
    EXPECT_FALSE(Exists(dirFails ? "BBS/NODE1/KORVANTE.DIR" : "BBS/NODE1/KORVANTE.REJ"));
    EXPECT_EQ(dirFails ? Rej() : Dir(), dirFails ? Lines(rejected) : Lines(all));
    EXPECT_EQ(fake->CallerOutput(), "");
    ResetExitHandlers();
    CloseUserFile();
  }
}

TEST_F(AccessListsTest, RatioTest) {
  struct Case {
    uint8_t limit;
    int32_t downloaded, uploaded;
    bool notice;
  } cases[] = {
      {0, 100000, 0, false}, {3, 300, 100, true},  {3, 299, 100, false},
      {5, 5, 0, true},       {5, 4, 0, false},     {1, 0, 0, false},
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

TEST_F(AccessListsTest, NoticeScreen) {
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

TEST_F(AccessListsTest, SessionEndingAtTheNoticeLeavesNoDownloadsOffered) {
  users[0].ratioLimit = 1;
  users[0].downloadKilobytes = 10;
  Start();
  fake->HangUpWhenKeysRunOut(true);
  EXPECT_EQ(ExitCodeOf([] { BuildTransferLists(CurrentRun().caller); }), 0);
  EXPECT_EQ(Dir(), "");
}

// A list that cannot be written whole never survives with an earlier
// caller's content: it is removed; when that fails too, or the reject list
// is not whole, the run's transfers are refused.
TEST_F(AccessListsTest, ListsThatCannotBeWrittenWholeAreRemovedOrRefuseTheTransfer) {
  struct Case {
    const char* name;
    const char* unwritable;  // the list the door may not overwrite
    bool removable;
    std::string refusal;
  } cases[] = {
      {"download list, removed", "KORVANTE.DIR", true, ""},
      {"download list, stuck", "KORVANTE.DIR", false,
       "Transfer refused: KORVANTE.DIR could not be written."},
      {"reject list, removed", "KORVANTE.REJ", true,
       "Transfer refused: KORVANTE.REJ could not be written."},
      {"reject list, stuck", "KORVANTE.REJ", false,
       "Transfer refused: KORVANTE.REJ could not be written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    const std::string list = std::string("BBS/NODE1/") + c.unwritable;
    WriteHostFile(list, "X:\\EARLIER\\CALLERS\\\r\n");
    const std::string dosList = std::string("C:\\BBS\\NODE1\\") + c.unwritable;
    fake->openFault = [&](const std::string& path, OpenMode mode) {
      return path == dosList && mode == OpenMode::kCreate ? 5 : 0;
    };
    fake->removeFault = [&](const std::string& path) {
      return path == dosList && !c.removable ? 5 : 0;
    };
    BuildTransferLists(CurrentRun().caller);
    EXPECT_EQ(Exists(list), !c.removable);
    EXPECT_EQ(CurrentRun().transferRefusal, c.refusal);
    fake->openFault = nullptr;
    fake->removeFault = nullptr;
    ResetExitHandlers();
    CloseUserFile();
    std::filesystem::remove(Host(list));
  }
}

}  // namespace
}  // namespace korvante::transfer_test
