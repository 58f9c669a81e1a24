// Whole transfers through the real door under a pseudo-terminal, with the
// stand-in BIMODEM.COM playing the remote side from a script.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/count.h"
#include "tests/support/door_process.h"
#include "tests/support/host_bbs.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;
using test::DoorOptions;
using test::DoorProcess;
using test::DosPath;
using test::MinuteOfDay;

using test::kWaitMs;
// The lightbar menu of a colour caller: the plain stream's form feed does not
// clear a terminal, so the screens are checked on an ANSI caller.
const char* const kMenu = " Begin  New  Help  Quit";
// Shown once the area list has been drawn. A bare Enter at this prompt goes back to the menu; a
// name the caller may not use is refused.
const char* const kAreaPrompt = "Enter Dir Name [? for List]:";

std::string ReadText(const std::string& path) { return test::ReadFileText(path); }

using test::CountOf;

// Strips trailing blanks and nothing else, so a screen row can be compared with its text alone
// while its leading blanks still count. A row of blanks comes out empty.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Brings a text to exactly 40 characters, the width of a description field: shorter text gets
// blanks at the end, longer text is cut.
std::string PadTo40(std::string text) {
  text.resize(40, ' ');
  return text;
}

using fx::ListedFileNames;

// Each entry's description field by file name, as the directory file holds it.
std::map<std::string, std::string> Descriptions(const std::string& hostPath) {
  fx::Bytes bytes = fx::ReadFileBytes(hostPath);
  std::map<std::string, std::string> descriptions;
  // The entries follow a 268-byte header in slots of 256 bytes, so the first is read at 268 and
  // the second at 524; a partial slot at the end is skipped. The name field takes a length byte
  // and 12 characters, from 17 up to 30, where the description begins. Two slots with one name
  // leave just the later one in the map.
  for (size_t at = 268; at + 256 <= bytes.size(); at += 256) {
    descriptions[fx::PeekString(bytes, at + 17, 12)] = fx::PeekString(bytes, at + 30, 40);
  }
  return descriptions;
}

// A BBS with a download area GAMES, an upload area UPLOADS holding DUP.ZIP,
// a closed area PRIVATE, and areas on drives D and E.
class TransferBbs {
 public:
  // prefix: the start of the BBS's directory name under /tmp (area paths
  // hold at most 38 characters, so it stays short).
  explicit TransferBbs(const std::string& prefix = "kvt") : dir_(prefix) {
    // The directories have to exist before the WriteBytes calls below, because an output stream
    // creates a file but not the directory it lies in.
    root_ = dir_.path();
    test::MakeHostBbsDirs(
        root_, {"GAMES", "UPLOADS", "PRIVATE", "received", "ddrive/FILES", "edrive/FILES"});
    // The constructor fills in the layouts but writes none of the .SL2 files. That happens in
    // WriteFiles, so a test can still change config, user, bimodem and the areas until it calls
    // StartAtMenu.
    config = test::HostBbsConfig(root_);
    config.ansiGraphics = 1;
    config.connectSpeed = 7;
    user.name = "Demo Caller";
    // The tests compare absolute figures with these starting values: after two downloads the count
    // is 3 + 2 = 5, after two uploads it is 4 + 2 = 6. A change here moves the expected numbers
    // throughout.
    user.downloadKilobytes = 100;
    user.uploadKilobytes = 200;
    user.downloadCount = 3;
    user.uploadCount = 4;

    // The sizes matter to the kilobyte checks: ONE.ZIP and TWO.ZIP together are 5500 bytes, which
    // count as 5 KB.
    WriteBytes("GAMES/ONE.ZIP", 3000);
    WriteBytes("GAMES/TWO.ZIP", 2500);
    WriteBytes("UPLOADS/DUP.ZIP", 1234);
    WriteBytes("PRIVATE/SECRET.ZIP", 100);
    WriteBytes("ddrive/FILES/DFILE.ZIP", 700);
    WriteBytes("edrive/FILES/EFILE.ZIP", 900);

    AddArea("GAMES", DosPath(Path("GAMES/")));
    // DUP.ZIP is both on disk, with 1234 bytes, and listed in the area, so an upload of the same
    // name meets a file that already exists.
    AddArea("UPLOADS", DosPath(Path("UPLOADS/")))
        .entries.push_back(fx::EntryLayout{"DUP.ZIP", "Listed before", 10, 1, {92, 1, 1}});
    AddArea("PRIVATE", DosPath(Path("PRIVATE/"))).area.accessLevel = 200;
    AddArea("DFILES", "D:\\FILES\\");
    AddArea("EFILES", "E:\\FILES\\");
    // The door puts this figure in its texts, so the tests that expect "60 seconds" depend on it.
    bimodem.waitSeconds = 60;
  }
  // One area as WriteFiles needs it: its record in FILEDIR.SL2, and the entries of its own
  // directory file, data/NAME.SL2.
  struct Area {
    fx::AreaLayout area;
    std::vector<fx::EntryLayout> entries;
  };

  // The reference points into a vector and may dangle after the next AddArea, so finish the
  // changes to one area before adding another. The new area has no entries and keeps its directory
  // file in data/.
  Area& AddArea(const std::string& name, const std::string& filePath) {
    Area a;
    a.area.name = name;
    a.area.dirFilePath = DosPath(Path("data/"));
    a.area.description = name + " files";
    a.area.filePath = filePath;
    areas_.push_back(a);
    return areas_.back();
  }

  // Just the size counts for the credits; the content is filler. The path is relative to the BBS
  // root, and its directory must exist already.
  void WriteBytes(const std::string& relative, size_t size) {
    std::ofstream out(Path(relative), std::ios::binary);
    out << std::string(size, 'k');
  }

  void WriteFiles() {
    // The caller logs on in the current minute with a limit of 60 minutes, so the door finds time
    // left whenever the test runs. Minute 872 of the day, for example, is stored as 14 and 32.
    int logon = MinuteOfDay();
    config.logonHour = static_cast<uint8_t>(logon / 60);
    config.logonMinute = static_cast<uint8_t>(logon % 60);
    config.timeLimit = 60;
    fx::WriteFileBytes(Path("node1/CONFIG.SL2"), fx::BuildConfig(config));
    fx::WriteFileBytes(Path("data/NODES.SL2"), fx::BuildNodesFile(2));
    fx::WriteFileBytes(Path("data/USER.SL2"), fx::BuildUserFile({user}));
    std::vector<fx::AreaLayout> specs;
    for (const Area& a : areas_) specs.push_back(a.area);
    fx::WriteFileBytes(Path("data/FILEDIR.SL2"), fx::BuildFileDir(specs));
    // Each directory file repeats the description, path and access level of its FILEDIR.SL2
    // record, so both come from the same Area and agree. The file goes into data/ even when a test
    // has set another dirFilePath; such a test has to move the file itself.
    for (const Area& a : areas_) {
      fx::DirectoryLayout header;
      header.description = a.area.description;
      header.filePath = a.area.filePath;
      header.accessLevel = static_cast<uint8_t>(a.area.accessLevel);
      fx::WriteFileBytes(Path("data/" + a.area.name + ".SL2"),
                         fx::BuildDirectoryFile(header, a.entries));
    }
    fx::WriteFileBytes(Path("node1/BIMODEM.CFG"), fx::BuildBimodemConfig(bimodem));
  }

  void WriteScript(const std::string& text) {
    std::ofstream out(Path("script.txt"), std::ios::binary);
    out << text;
  }

  DoorOptions Options() const {
    DoorOptions o;
    // The options are built from the members as they are at the time of the call. Changing a
    // member later has no effect on a door that is already running.
    o.args = {driveArgument};
    o.cwd = Path("node1");
    o.env = {{"VORUR", DosPath(Path("node1"))},
             {"KORVANTE_LOCAL", ""},
             {"KORVANTE_DRIVE_D", Path("ddrive")},
             {"KORVANTE_DRIVE_E", Path("edrive")},
             {"BIMODEM_REMOTE", Path("script.txt")},
             {"KORVANTE_LOG", sysopLog},
             {"PATH", (withBimodem ? test::BinaryDir() + ":" : std::string()) + "/usr/bin:/bin"},
             {"KORVANTE_CHARSET", charset}};
    // The test terminal has to decode the same character set that the door is told to send, or the
    // screen checks would compare garbled text.
    o.utf8Terminal = charset == "utf8";
    return o;
  }

  std::unique_ptr<DoorProcess> StartAtMenu() {
    // The order counts: WriteFiles creates the BBS files, afterWrite may then alter them, and the
    // door starts last and reads the result. A second call would write the user, the areas and
    // their listings afresh and wipe out what an earlier door left.
    WriteFiles();
    if (afterWrite) afterWrite();
    auto door = std::make_unique<DoorProcess>(Options());
    // EXPECT and not ASSERT, since a fatal assertion can stand only in a function that returns
    // void. After a failure here the test goes on with the door it gets back.
    EXPECT_TRUE(door->started()) << door->startError();
    // The notice waits for Enter before the menu appears, so a test whose caller gets one must set
    // noticeExpected or it will never see the menu.
    if (noticeExpected) {
      EXPECT_TRUE(door->WaitForText("NOTICE", kWaitMs)) << door->ScreenText();
      door->Send("\r");
    }
    EXPECT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
    return door;
  }

  // From the menu to the area prompt.
  static void BeginTransfer(DoorProcess& door) {
    // A fatal failure here ends this helper but not the test that called it; the test then runs on
    // and fails at its next wait.
    ASSERT_TRUE(door.Send("B"));
    ASSERT_TRUE(door.WaitForText(kAreaPrompt, kWaitMs)) << door.ScreenText();
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  fx::Bytes UserBytes() const { return fx::ReadFileBytes(Path("data/USER.SL2")); }
  // Reads the file anew on each call, so it sees what the door has written so far. The first
  // user's record begins 12 bytes into the file: offset 232, the download count, is read at byte
  // 244.
  uint32_t UserField(size_t offset) const { return fx::PeekU32(UserBytes(), 12 + offset); }

  fx::ConfigLayout config;
  fx::UserLayout user;
  fx::BimodemLayout bimodem;
  // The letters name the drives whose areas are served. With /C the areas on D: and E: go into the
  // reject list, with /CD just the one on E:.
  std::string driveArgument = "/C";
  // When false, PATH holds the system directories alone, and a BIMODEM.COM can come from the node
  // directory at most.
  bool withBimodem = true;
  std::string sysopLog;  // KORVANTE_LOG, unset when empty
  std::string charset;   // KORVANTE_CHARSET (the caller's terminal too), unset when empty
  bool noticeExpected = false;
  std::function<void()> afterWrite;  // changes to the files before the door starts

 private:
  test::TempDir dir_;
  std::string root_;
  std::vector<Area> areas_;
};

// Expects the door at its menu. Q brings up the summary, which waits for Enter; after that a
// normal end has exit code 0.
void QuitDoor(DoorProcess& door) {
  ASSERT_TRUE(door.Send("Q"));
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  EXPECT_EQ(door.WaitExit(kWaitMs), 0);
}

TEST(TransferE2eTest, ScriptedTransferCreditsLogsAndLists) {
  TransferBbs bbs;
  bbs.sysopLog = bbs.Path("sysop.log");
  // The date line fixes the stamp that the log lines carry, 920315 1432, so the log can be
  // compared in full. two.zip and descr.zip are in lower case on purpose: the door reports, logs
  // and lists them in capitals.
  bbs.WriteScript(
      "# two downloads, four uploads\n"
      "date 1992-03-15 14:32:00\n"
      "received " +
      bbs.Path("received") +
      "\n"
      "download " +
      DosPath(bbs.Path("GAMES/ONE.ZIP")) +
      "\n"
      "download " +
      DosPath(bbs.Path("GAMES/two.zip")) +
      "\n"
      "upload NEWFILE.ZIP 3000\n"
      "upload descr.zip 5000 A file with its own description\n"
      "abort-upload HALF.ZIP 4000\n"
      "upload DUP.ZIP 2000\n");
  auto door = bbs.StartAtMenu();
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  // NEWFILE.ZIP is the one completed upload that came without a description, so it alone brings up
  // the prompt; DESCR.ZIP has one from the remote.
  ASSERT_TRUE(door->WaitForText("Enter Description for NEWFILE.ZIP:", kWaitMs))
      << door->ScreenText();
  ASSERT_TRUE(door->Send("Typed by the caller\r"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();

  // Each comparison takes just the length of the expected text, so whatever follows it on the row
  // is ignored. The rows also prove the order: messages appear in the order of the script, with
  // the prompt between the uploads.
  EXPECT_EQ(door->ScreenRow(1).substr(0, 33), "ONE.ZIP downloaded successfully..");
  EXPECT_EQ(door->ScreenRow(2).substr(0, 33), "TWO.ZIP downloaded successfully..");
  EXPECT_EQ(door->ScreenRow(3).substr(0, 36), "NEWFILE.ZIP uploaded successfully...");
  EXPECT_EQ(door->ScreenRow(5).substr(0, 34), "Enter Description for NEWFILE.ZIP:");
  EXPECT_EQ(door->ScreenRow(6).substr(0, 21), " Typed by the caller ");
  EXPECT_EQ(door->ScreenRow(8).substr(0, 34), "DESCR.ZIP uploaded successfully...");
  EXPECT_EQ(door->ScreenRow(9).substr(0, 39), "HALF.ZIP was aborted during transfer...");
  EXPECT_EQ(door->ScreenRow(10).substr(0, 25), "DUP.ZIP already exists...");
  EXPECT_EQ(CountOf(door->ScreenText(), "Enter Description"), 1);

  // Two new entries, the index still sound.
  const std::string dir = bbs.Path("data/UPLOADS.SL2");
  // HALF.ZIP must not appear, as its transfer was aborted, and the set would not show a second
  // DUP.ZIP entry, which is left to the message and the log.
  EXPECT_EQ(ListedFileNames(dir), (std::set<std::string>{"DUP.ZIP", "NEWFILE.ZIP", "DESCR.ZIP"}));
  std::string check = test::BinaryDir() + "/korvante-check " + dir + " > /dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 0);

  // Four log lines, in the order of the result file.
  std::string log = ReadText(bbs.Path("data/BBS.LOG"));
  // Comparing the whole file also proves that the aborted HALF.ZIP and the rejected DUP.ZIP left
  // no line. Names are padded to 12 characters.
  EXPECT_EQ(log,
            "920315 1432 D/L ONE.ZIP      Demo Caller\r\n"
            "920315 1432 D/L TWO.ZIP      Demo Caller\r\n"
            "920315 1432 U/L NEWFILE.ZIP  Demo Caller\r\n"
            "920315 1432 U/L DESCR.ZIP    Demo Caller\r\n");

  // 5500 bytes down, 8000 bytes up.
  EXPECT_EQ(bbs.UserField(232), 5u);    // downloadCount
  EXPECT_EQ(bbs.UserField(224), 6u);    // uploadCount
  // The run's bytes are added up before they are cut to whole kilobytes: 5500 / 1024 gives 5.
  // Cutting file by file would give 2 + 2 = 4.
  EXPECT_EQ(bbs.UserField(228), 105u);  // downloadKilobytes
  // 3000 + 5000 = 8000 bytes give 7 KB, again from the sum; file by file it would be 2 + 4 = 6.
  // HALF.ZIP and DUP.ZIP add nothing.
  EXPECT_EQ(bbs.UserField(220), 207u);  // uploadKilobytes

  // The files moved: downloads reached the remote, uploads the area.
  EXPECT_TRUE(fs::exists(bbs.Path("received/ONE.ZIP")));
  EXPECT_TRUE(fs::exists(bbs.Path("received/TWO.ZIP")));
  EXPECT_EQ(fs::file_size(bbs.Path("UPLOADS/NEWFILE.ZIP")), 3000u);
  EXPECT_EQ(fs::file_size(bbs.Path("UPLOADS/DESCR.ZIP")), 5000u);
  EXPECT_FALSE(fs::exists(bbs.Path("UPLOADS/HALF.ZIP")));
  // The file that was there keeps its 1234 bytes; the 2000 bytes sent under the same name do not
  // replace it.
  EXPECT_EQ(fs::file_size(bbs.Path("UPLOADS/DUP.ZIP")), 1234u);

  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("Q"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  std::string summary = door->ScreenText();
  EXPECT_NE(summary.find(" Total Kilobytes Downloaded   :       5"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" Total Kilobytes Uploaded     :       7"), std::string::npos) << summary;
  // The total adds the two rounded figures, 5 + 7 = 12. The 13500 bytes taken together would have
  // given 13.
  EXPECT_NE(summary.find(" Total Kilobytes Exchanged    :      12"), std::string::npos) << summary;
  ASSERT_TRUE(door->Send("\r"));
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);
  // The run's kilobytes each way in the session's end line.
  std::ifstream sysop(bbs.sysopLog);
  // The session's end line is the last in the log, and it can be read safely from here because the
  // door has already exited.
  std::string line, last;
  while (std::getline(sysop, line)) last = line;
  EXPECT_NE(last.find("session end: quit, 0 minutes, 5 KB downloaded, 7 KB uploaded, exit code 0"),
            std::string::npos)
      << last;
}

// A caller on a UTF-8 terminal types a description in UTF-8: it is stored in
// code page 437 (a character without a code there as '?') and listed back in
// UTF-8.
TEST(TransferE2eTest, Utf8CallerDescriptionIsStoredInCp437AndListedBackInUtf8) {
  TransferBbs bbs;
  // One setting for both sides: the door is told to speak UTF-8 and the test terminal decodes it.
  bbs.charset = "utf8";
  bbs.WriteScript("upload CAFE.ZIP 3000\n");
  auto door = bbs.StartAtMenu();
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Enter Description for CAFE.ZIP:", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x88 \xE2\x82\xAC\r"));  // Café ░█ €
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  // The echo, in UTF-8.
  EXPECT_NE(door->Output().find("Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x88 ?"), std::string::npos);
  // The stored bytes are one per character: é is 82, the light shade B0, the full block DB, and
  // the euro sign, which has no code there, a question mark.
  EXPECT_EQ(Descriptions(bbs.Path("data/UPLOADS.SL2"))["CAFE.ZIP"], "Caf\x82 \xB0\xDB ?");

  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  // The echo of the typed description already put the same UTF-8 bytes into the output. Searching
  // from this mark on proves that the listing sent them again.
  const size_t before = door->Output().size();
  ASSERT_TRUE(door->Send("N"));
  ASSERT_TRUE(door->WaitForText("CAFE.ZIP", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  // The screen text is held in code page 437 even for a UTF-8 terminal, so this looks for the
  // stored bytes while the next check looks at what went over the line.
  EXPECT_NE(door->ScreenText().find("Caf\x82 \xB0\xDB ?"), std::string::npos) << door->ScreenText();
  EXPECT_NE(door->Output().find("Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x88 ?", before),
            std::string::npos);
  // No raw code page 437 byte may reach a caller on a UTF-8 terminal.
  EXPECT_EQ(door->Output().find("Caf\x82", before), std::string::npos);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

// The files that completed before the failure are this run's: logged,
// credited and listed after the message.
TEST(TransferE2eTest, FailedTransfersGiveTheirMessageAndStillCreditWhatCompleted) {
  struct Case {
    int code;
    std::string message;
  } cases[] = {
      {100, "Loss of carrier..."},
      {101, "Remote version of Bimodem is an altered copy..."},
      {102, "CTS on remote end was intially off..."},
      {103, "60 seconds elapsed without a connection..."},
      {104, "Error count was exceeded..."},
      {105, "Unknow error encountered..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TransferBbs bbs;
    // Both files complete before the exit line, so the failure code arrives with finished work in
    // the result file. LATE.ZIP has a description of its own, so no prompt interrupts the run.
    bbs.WriteScript(
        "date 1992-03-15 14:32:00\n"
        "download " +
        DosPath(bbs.Path("GAMES/ONE.ZIP")) +
        "\nupload LATE.ZIP 3000 Came in before the break\nexit " + std::to_string(c.code) + "\n");
    auto door = bbs.StartAtMenu();
    TransferBbs::BeginTransfer(*door);
    ASSERT_TRUE(door->Send("UPLOADS\r"));
    ASSERT_TRUE(door->WaitForText("Transfer aborted.  " + c.message, kWaitMs))
        << door->ScreenText();
    ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs));
    std::string screen = door->ScreenText();
    EXPECT_NE(screen.find("ONE.ZIP downloaded successfully.."), std::string::npos) << screen;
    EXPECT_NE(screen.find("LATE.ZIP uploaded successfully..."), std::string::npos) << screen;
    // One download on top of 3 and one upload on top of 4, although the run as a whole failed.
    EXPECT_EQ(bbs.UserField(232), 4u);  // downloadCount
    EXPECT_EQ(bbs.UserField(224), 5u);  // uploadCount
    EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
              (std::set<std::string>{"DUP.ZIP", "LATE.ZIP"}));
    EXPECT_EQ(ReadText(bbs.Path("data/BBS.LOG")),
              "920315 1432 D/L ONE.ZIP      Demo Caller\r\n"
              "920315 1432 U/L LATE.ZIP     Demo Caller\r\n");
    ASSERT_TRUE(door->Send("\r"));
    ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
    QuitDoor(*door);
  }
}

// The caller hangs up while the transfer program runs, after files have
// completed both ways: the door still logs, credits and lists them, and ends
// with exit code 0.
TEST(TransferE2eTest, HangUpDuringTheTransferKeepsItsBookkeeping) {
  // The transfer program may end normally after the line drops or report the loss of carrier with
  // 100; the bookkeeping has to be the same for both.
  for (int code : {0, 100}) {
    SCOPED_TRACE(code);
    TransferBbs bbs;
    // NEWFILE.ZIP and OTHER.ZIP have no description and would normally bring up the prompt. With
    // the caller gone they must be listed without an answer.
    bbs.WriteScript(
        "date 1992-03-15 14:32:00\n"
        "download " +
        DosPath(bbs.Path("GAMES/ONE.ZIP")) +
        "\n"
        "upload NEWFILE.ZIP 3000\n"
        "upload DESCR.ZIP 5000 Its own description\n"
        "upload OTHER.ZIP 1000\n"
        "wait-hangup\n"
        "exit " +
        std::to_string(code) + "\n");
    auto door = bbs.StartAtMenu();
    TransferBbs::BeginTransfer(*door);
    ASSERT_TRUE(door->Send("UPLOADS\r"));
    ASSERT_TRUE(door->WaitForOutput("waiting for the line to drop", kWaitMs)) << door->Output();
    door->HangUp();
    EXPECT_EQ(door->WaitExit(kWaitMs), 0);
    EXPECT_EQ(ReadText(bbs.Path("data/BBS.LOG")),
              "920315 1432 D/L ONE.ZIP      Demo Caller\r\n"
              "920315 1432 U/L NEWFILE.ZIP  Demo Caller\r\n"
              "920315 1432 U/L DESCR.ZIP    Demo Caller\r\n"
              "920315 1432 U/L OTHER.ZIP    Demo Caller\r\n");
    EXPECT_EQ(bbs.UserField(232), 4u);    // downloadCount
    EXPECT_EQ(bbs.UserField(224), 7u);    // uploadCount
    EXPECT_EQ(bbs.UserField(228), 102u);  // downloadKilobytes: 3000 bytes
    // 3000 + 5000 + 1000 bytes are 9000, or 8 whole kilobytes on top of 200. The single download
    // of 3000 bytes counts as 2.
    EXPECT_EQ(bbs.UserField(220), 208u);  // uploadKilobytes: 9000 bytes
    EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
              (std::set<std::string>{"DUP.ZIP", "NEWFILE.ZIP", "DESCR.ZIP", "OTHER.ZIP"}));
    std::string check =
        test::BinaryDir() + "/korvante-check " + bbs.Path("data/UPLOADS.SL2") + " > /dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 0);
  }
}

// The caller hangs up at the first description prompt: that upload and the
// ones after it are listed with blank descriptions, no further prompt.
TEST(TransferE2eTest, HangUpAtTheDescriptionPromptListsEveryUpload) {
  TransferBbs bbs;
  bbs.WriteScript(
      "upload FIRST.ZIP 3000\n"
      "upload SECOND.ZIP 2000\n"
      "upload THIRD.ZIP 1000 Described by the remote\n");
  auto door = bbs.StartAtMenu();
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Enter Description for FIRST.ZIP:", kWaitMs)) << door->ScreenText();
  // No Enter follows, so the answer is begun but never given.
  ASSERT_TRUE(door->Send("half a descr"));
  // Seeing the echo proves that the door has read the half-typed text before the line drops.
  ASSERT_TRUE(door->WaitForText("half a descr", kWaitMs));
  door->HangUp();
  EXPECT_EQ(door->WaitExit(kWaitMs), 0);
  // One line for each completed upload, counted by line ends, since the script sets no date to
  // compare with.
  EXPECT_EQ(CountOf(ReadText(bbs.Path("data/BBS.LOG")), "\r\n"), 3);
  EXPECT_EQ(bbs.UserField(224), 7u);  // uploadCount
  EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
            (std::set<std::string>{"DUP.ZIP", "FIRST.ZIP", "SECOND.ZIP", "THIRD.ZIP"}));
  // FIRST.ZIP's half-typed text is no answer.
  std::map<std::string, std::string> descriptions = Descriptions(bbs.Path("data/UPLOADS.SL2"));
  // A name missing from the map would also read as an empty text, so this check relies on the one
  // above that FIRST.ZIP is listed.
  EXPECT_EQ(descriptions["FIRST.ZIP"], "");
  EXPECT_EQ(descriptions["SECOND.ZIP"], "");
  // The remote's own description, 40 characters of its field.
  EXPECT_EQ(descriptions["THIRD.ZIP"], PadTo40("Described by the remote"));
}

// The door killed outright at the first description prompt: every upload
// is listed already (blank descriptions), logged and credited once; the
// files stay sound and the next door's new-files list shows each once.
TEST(TransferE2eTest, KillAtTheDescriptionPromptLeavesEveryUploadListed) {
  TransferBbs bbs;
  bbs.WriteScript(
      "upload FIRST.ZIP 3000\n"
      "upload SECOND.ZIP 2000\n");
  auto door = bbs.StartAtMenu();
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Enter Description for FIRST.ZIP:", kWaitMs)) << door->ScreenText();
  // SIGKILL cannot be caught, so the door has no chance to write anything on its way out. Whatever
  // the checks below find was on disk before the prompt appeared.
  door->Signal(SIGKILL);
  door->WaitExit(kWaitMs);
  EXPECT_EQ(door->TermSignal(), SIGKILL);

  EXPECT_EQ(CountOf(ReadText(bbs.Path("data/BBS.LOG")), "\r\n"), 2);
  EXPECT_EQ(bbs.UserField(224), 6u);  // uploadCount: four before, and these two
  const std::string dir = bbs.Path("data/UPLOADS.SL2");
  EXPECT_EQ(ListedFileNames(dir), (std::set<std::string>{"DUP.ZIP", "FIRST.ZIP", "SECOND.ZIP"}));
  EXPECT_EQ(Descriptions(dir)["FIRST.ZIP"], "");
  test::CommandRun check = test::RunCommand(test::BinaryDir() + "/korvante-check " + dir);
  EXPECT_EQ(check.code, 0) << check.output;

  // Started directly and not through StartAtMenu, which would write the files anew and destroy the
  // state the killed door left.
  DoorProcess next(bbs.Options());
  ASSERT_TRUE(next.WaitForText(kMenu, kWaitMs)) << next.ScreenText();
  ASSERT_TRUE(next.Send("N"));
  ASSERT_TRUE(next.WaitForText("Press [ENTER]:", kWaitMs)) << next.ScreenText();
  // Each name once: the next door neither loses the uploads nor lists them a second time.
  EXPECT_EQ(CountOf(next.ScreenText(), "FIRST.ZIP"), 1) << next.ScreenText();
  EXPECT_EQ(CountOf(next.ScreenText(), "SECOND.ZIP"), 1) << next.ScreenText();
  ASSERT_TRUE(next.Send("\r"));
  ASSERT_TRUE(next.WaitForText(kMenu, kWaitMs)) << next.ScreenText();
  QuitDoor(next);
}

// No BIMODEM.COM, or one the door may not execute: the door ends with the
// start error's line, and the sysop's log says which it was.
TEST(TransferE2eTest, NoTransferProgramEndsTheDoor) {
  struct Case {
    const char* what;
    const char* content;  // of a BIMODEM.COM in the node directory; nullptr: none
    fs::perms mode;
    const char* shown;
    const char* logged;  // after the node's path
  } cases[] = {
      {"none", nullptr, fs::perms::none, "BIMODEM.COM was not found!", " nor on PATH"},
      {"without its execute bit", "#!/bin/sh\nexit 0\n", fs::perms(0644),
       "Unknow error encountered...", "/BIMODEM.COM: Permission denied"},
      {"not a program", "no program\n", fs::perms(0755), "Unknow error encountered...",
       "/BIMODEM.COM: Exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferBbs bbs;
    bbs.withBimodem = false;
    bbs.sysopLog = bbs.Path("sysop.log");
    bbs.WriteScript("exit 0\n");
    if (c.content != nullptr) {
      std::ofstream(bbs.Path("node1/BIMODEM.COM")) << c.content;
      // The bits decide the case: 0644 cannot be executed at all, while 0755 can be tried but
      // holds no format the system knows how to run.
      fs::permissions(bbs.Path("node1/BIMODEM.COM"), c.mode);
    }
    auto door = bbs.StartAtMenu();
    TransferBbs::BeginTransfer(*door);
    ASSERT_TRUE(door->Send("UPLOADS\r"));
    // No key is sent after the area name; the door ends by itself with exit code 1 instead of
    // returning to the menu.
    EXPECT_EQ(door->WaitExit(kWaitMs), 1);
    std::string screen = door->ScreenText();
    std::string joined;
    // The message is longer than a screen row and wraps, so the rows are joined without their line
    // breaks before the search.
    for (char ch : screen) {
      if (ch != '\n') joined += ch;
    }
    EXPECT_NE(joined.find(
                  std::string("Korvante reports you have 60 seconds to start Bimodem on your end..."
                              "FATAL ERROR: ") +
                  c.shown + "  Korvante terminating..."),
              std::string::npos)
        << screen;
    std::string log = test::ReadFileText(bbs.sysopLog);
    // The log tells the two failures apart: without a file it names the directory searched, then
    // PATH; with one it names the file's full path and the system's reason.
    EXPECT_NE(log.find((c.content != nullptr ? "BIMODEM.COM could not be started at "
                                             : "BIMODEM.COM not found as an executable file in ") +
                       bbs.Path("node1") + c.logged),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("session end: ") + c.shown + ", 0 minutes"), std::string::npos)
        << log;
    EXPECT_NE(log.find("exit code 1\n"), std::string::npos) << log;
  }
}

TEST(TransferE2eTest, EmptyAnswerLeavesTheConfigurationAlone) {
  TransferBbs bbs;
  bbs.WriteScript("exit 0\n");
  auto door = bbs.StartAtMenu();
  // Read after StartAtMenu, which writes the file first. From here on a changed byte is the door's
  // doing.
  fx::Bytes before = fx::ReadFileBytes(bbs.Path("node1/BIMODEM.CFG"));
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  EXPECT_EQ(fx::ReadFileBytes(bbs.Path("node1/BIMODEM.CFG")), before);
  QuitDoor(*door);
}

TEST(TransferE2eTest, ClosedAreaIsRefused) {
  TransferBbs bbs;
  bbs.WriteScript("exit 0\n");
  auto door = bbs.StartAtMenu();
  TransferBbs::BeginTransfer(*door);
  // The closed area is missing from the list, and typing its name anyway gets a text that does not
  // say whether such an area exists.
  EXPECT_EQ(CountOf(door->ScreenText(), "PRIVATE"), 0);
  ASSERT_TRUE(door->Send("PRIVATE\r"));
  ASSERT_TRUE(door->WaitForText("Directory not found or not available.", kWaitMs))
      << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

TEST(TransferE2eTest, CallerOverTheRatioMayOnlyUpload) {
  TransferBbs bbs;
  // 300 KB down against 100 KB up is exactly 3 to 1, so reaching the limit is already enough for
  // the restriction.
  bbs.user.ratioLimit = 3;
  bbs.user.downloadKilobytes = 300;
  bbs.user.uploadKilobytes = 100;
  bbs.noticeExpected = true;
  bbs.WriteScript("download " + DosPath(bbs.Path("GAMES/ONE.ZIP")) +
                  "\nupload GIFT.ZIP 2048 A gift\n");
  auto door = bbs.StartAtMenu();
  // The list of files offered for download is there by the time the menu shows, and empty: the
  // transfer program has nothing to serve.
  EXPECT_TRUE(fs::exists(bbs.Path("node1/KORVANTE.DIR")));
  EXPECT_EQ(fs::file_size(bbs.Path("node1/KORVANTE.DIR")), 0u);
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  // The script asks for ONE.ZIP first, so the upload's message on row 1 means the refused download
  // left no line.
  EXPECT_EQ(door->ScreenRow(1).substr(0, 33), "GIFT.ZIP uploaded successfully...");
  EXPECT_EQ(CountOf(door->ScreenText(), "ONE.ZIP"), 0);
  EXPECT_EQ(bbs.UserField(232), 3u);
  // 2048 bytes are exactly 2 KB on top of 100, while the download count above stays at its
  // starting 3.
  EXPECT_EQ(bbs.UserField(220), 102u);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs));
  QuitDoor(*door);
}

TEST(TransferE2eTest, RejectListFollowsTheDriveArgument) {
  struct Case {
    std::string argument;
    std::string rejected;
    std::vector<std::string> served;
  } cases[] = {
      {"/CD", "E:\\FILES\\\r\n", {"ONE.ZIP", "DFILE.ZIP"}},
      {"/C", "D:\\FILES\\\r\nE:\\FILES\\\r\n", {"ONE.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TransferBbs bbs;
    bbs.driveArgument = c.argument;
    bbs.WriteScript("download " + DosPath(bbs.Path("GAMES/ONE.ZIP")) +
                    "\ndownload D:\\FILES\\DFILE.ZIP\ndownload E:\\FILES\\EFILE.ZIP\n");
    auto door = bbs.StartAtMenu();
    // The list is already complete at the menu, before the caller has chosen anything.
    EXPECT_EQ(ReadText(bbs.Path("node1/KORVANTE.REJ")), c.rejected);
    TransferBbs::BeginTransfer(*door);
    ASSERT_TRUE(door->Send("UPLOADS\r"));
    ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
    std::string screen = door->ScreenText();
    for (const std::string& name : c.served) {
      EXPECT_NE(screen.find(name + " downloaded successfully.."), std::string::npos) << screen;
    }
    // The exact count rules out a file served beyond the expected ones.
    EXPECT_EQ(CountOf(screen, "downloaded successfully"), static_cast<int>(c.served.size()));
    EXPECT_EQ(CountOf(screen, "EFILE"), 0);
    ASSERT_TRUE(door->Send("\r"));
    ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs));
    QuitDoor(*door);
  }
}

// The area list with a page length of a full screen: at every "--more--"
// the first line since the previous pause (first: the title) is on row 1.
TEST(TransferE2eTest, AreaListPausesBeforeALineWouldScrollAwayUnseen) {
  TransferBbs bbs;
  bbs.user.pageLength = 24;
  for (int i = 1; i <= 40; ++i) {
    // Six characters and the end mark fit into the eight bytes; a longer pattern would be cut by
    // snprintf.
    char name[8];
    std::snprintf(name, sizeof name, "AREA%02d", i);
    bbs.AddArea(name, DosPath(bbs.Path("GAMES/")));
  }
  bbs.WriteScript("exit 0\n");
  auto door = bbs.StartAtMenu();
  ASSERT_TRUE(door->Send("B"));
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  // The prompt can be seen before the screen has settled, so the rows are read after the output
  // has gone quiet.
  door->WaitForQuiet(100, kWaitMs);
  EXPECT_EQ(Trimmed(door->ScreenRow(1)), "Begin Bimodem Transfer") << door->ScreenText();
  EXPECT_EQ(Trimmed(door->ScreenRow(24)), "--more--");
  // Title, blank, question, blank, header: the areas on rows 6-23.
  EXPECT_EQ(Trimmed(door->ScreenRow(6).substr(0, 10)), "AREA01");
  // Rows 6 to 23 hold 18 areas, so the first page ends with AREA18 although these areas were added
  // after GAMES and the others: the list is sorted by name.
  EXPECT_EQ(Trimmed(door->ScreenRow(23).substr(0, 10)), "AREA18");
  ASSERT_TRUE(door->Send("x"));
  // The first pause's prompt could still be on the screen, so waiting for "--more--" alone might
  // succeed too early. DFILES appears just on the second page.
  ASSERT_TRUE(door->WaitForText("DFILES", kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->WaitForText("--more--", kWaitMs)) << door->ScreenText();
  door->WaitForQuiet(100, kWaitMs);
  // The first row after the pause, written where the prompt stood, is on
  // row 1 now.
  EXPECT_EQ(Trimmed(door->ScreenRow(1).substr(0, 10)), "AREA19") << door->ScreenText();
  // AREA19 to AREA40 are 22 lines on rows 1 to 22, which leaves row 23 for the next name in order.
  EXPECT_EQ(Trimmed(door->ScreenRow(23).substr(0, 10)), "DFILES");
  EXPECT_EQ(Trimmed(door->ScreenRow(24)), "--more--");
  ASSERT_TRUE(door->Send("x"));
  ASSERT_TRUE(door->WaitForText(kAreaPrompt, kWaitMs)) << door->ScreenText();
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
  QuitDoor(*door);
}

// Two areas of one name, a closed one first: the public one, checked at the
// prompt, is the one the transfer program gets and the upload is listed in.
TEST(TransferE2eTest, DuplicateNameUsesTheAreaThatWasChecked) {
  TransferBbs bbs;
  // Built as UPLOADR (the builder keeps names unique), renamed below.
  fs::create_directories(bbs.Path("data2"));
  // The reference stays valid because no further area is added after it.
  auto& closed = bbs.AddArea("UPLOADR", DosPath(bbs.Path("PRIVATE/")));
  closed.area.accessLevel = 200;
  closed.area.dirFilePath = DosPath(bbs.Path("data2/"));
  // Runs inside StartAtMenu, after the files are written and before the door reads them; the
  // lambda holds a reference, so bbs must outlive that call.
  bbs.afterWrite = [&bbs] {
    fx::Bytes filedir = fx::ReadFileBytes(bbs.Path("data/FILEDIR.SL2"));
    for (size_t at = 24; at + 312 <= filedir.size(); at += 312) {
      // The name field at 17 starts with its length byte, so 17 + 7 is the seventh letter: UPLOADR
      // becomes UPLOADS and the length stays right.
      if (fx::PeekString(filedir, at + 17, 8) == "UPLOADR") filedir[at + 17 + 7] = 'S';
    }
    fx::WriteFileBytes(bbs.Path("data/FILEDIR.SL2"), filedir);
    // The file must carry the new name too, and in data2, because data/UPLOADS.SL2 belongs to the
    // public area and would be overwritten.
    fs::rename(bbs.Path("data/UPLOADR.SL2"), bbs.Path("data2/UPLOADS.SL2"));
  };
  bbs.WriteScript("upload CHECKED.ZIP 2048 Where it belongs\n");
  auto door = bbs.StartAtMenu();
  fx::Bytes closedBefore = fx::ReadFileBytes(bbs.Path("data2/UPLOADS.SL2"));
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  EXPECT_EQ(door->ScreenRow(1).substr(0, 36), "CHECKED.ZIP uploaded successfully...");
  EXPECT_TRUE(fs::exists(bbs.Path("UPLOADS/CHECKED.ZIP")));
  EXPECT_FALSE(fs::exists(bbs.Path("PRIVATE/CHECKED.ZIP")));
  EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
            (std::set<std::string>{"DUP.ZIP", "CHECKED.ZIP"}));
  // Byte for byte the same, so the closed area's file got neither an entry nor any other change.
  EXPECT_EQ(fx::ReadFileBytes(bbs.Path("data2/UPLOADS.SL2")), closedBefore);
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs));
  QuitDoor(*door);
}

// A home directory (VORUR and the working directory) with a blank in it:
// the result file's path reaches the transfer program as one argument, so
// the results are found, logged, credited and listed.
TEST(TransferE2eTest, HomeDirectoryWithABlankWorksEndToEnd) {
  // The blank lands in the BBS root and so in each path below it, the node directory included.
  TransferBbs bbs("kvt x");
  bbs.WriteScript(
      "date 1992-03-15 14:32:00\n"
      "download " +
      DosPath(bbs.Path("GAMES/ONE.ZIP")) +
      "\n"
      "upload BLANK.ZIP 2048 Through a blank\n");
  auto door = bbs.StartAtMenu();
  TransferBbs::BeginTransfer(*door);
  ASSERT_TRUE(door->Send("UPLOADS\r"));
  ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs)) << door->ScreenText();
  EXPECT_EQ(door->ScreenRow(1).substr(0, 33), "ONE.ZIP downloaded successfully..");
  EXPECT_EQ(door->ScreenRow(2).substr(0, 34), "BLANK.ZIP uploaded successfully...");
  // The result file lies in the node directory under its full name. A path split at the blank
  // would have put it elsewhere, and the lines above would be missing.
  EXPECT_TRUE(fs::exists(bbs.Path("node1/KORVANTE.LOG")));
  EXPECT_EQ(ReadText(bbs.Path("data/BBS.LOG")),
            "920315 1432 D/L ONE.ZIP      Demo Caller\r\n"
            "920315 1432 U/L BLANK.ZIP    Demo Caller\r\n");
  EXPECT_EQ(bbs.UserField(232), 4u);
  EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
            (std::set<std::string>{"DUP.ZIP", "BLANK.ZIP"}));
  ASSERT_TRUE(door->Send("\r"));
  ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs));
  QuitDoor(*door);
}

// A list the door cannot overwrite (here: a directory stands in its place)
// never reaches the transfer program: one line, and nothing is started.
TEST(TransferE2eTest, ListTheDoorCannotOverwriteNeverReachesTheTransferProgram) {
  for (const char* list : {"KORVANTE.DIR", "KORVANTE.REJ"}) {
    SCOPED_TRACE(list);
    TransferBbs bbs;
    bbs.WriteScript("upload NEVER.ZIP 2048 Must not arrive\n");
    // The subdirectory keeps the directory from being empty, so it can be neither opened as a file
    // nor simply removed or replaced. It is made before the door starts, because the lists are
    // written by the time the menu shows.
    fs::create_directories(bbs.Path(std::string("node1/") + list + "/old"));
    auto door = bbs.StartAtMenu();
    // Sent directly, since BeginTransfer would wait for the area prompt, which must not come here.
    ASSERT_TRUE(door->Send("B"));
    ASSERT_TRUE(door->WaitForText(
        std::string("Transfer refused: ") + list + " could not be written.", kWaitMs))
        << door->ScreenText();
    ASSERT_TRUE(door->WaitForText("Press [ENTER]:", kWaitMs));
    EXPECT_EQ(CountOf(door->ScreenText(), "Enter Dir Name"), 0);
    EXPECT_FALSE(fs::exists(bbs.Path("UPLOADS/NEVER.ZIP")));
    // A transfer leaves its result file here, so its absence shows that the program was not
    // started.
    EXPECT_FALSE(fs::exists(bbs.Path("node1/KORVANTE.LOG")));
    ASSERT_TRUE(door->Send("\r"));
    ASSERT_TRUE(door->WaitForText(kMenu, kWaitMs)) << door->ScreenText();
    QuitDoor(*door);
  }
}

}  // namespace
}  // namespace korvante
