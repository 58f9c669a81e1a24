// RunTransfer: the area prompt, the configuration, the child's command tail,
// start errors and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "transfer/launch.h"
#include "formats/result_file.h"
#include "terminal/input.h"
#include "tests/support/param_names.h"
#include "transfer_world.h"

namespace korvante::transfer_test {
namespace {

// Drives RunTransfer against the simulated platform. A test sets up configuration and areas, calls
// Start(), puts a function into fake->onExecute to play the transfer program, then calls Run()
// with the caller's keys. What the child writes to KORVANTE.LOG inside that function is what the
// door credits, reports and lists afterwards. Without InstallBimodem() the door does not get as
// far as the child.
class LaunchTest : public TransferWorld {
 protected:
  // The base fixture comes first, as the area and the Bimodem settings are added to what it
  // builds. The 60 is the number the tests look for in the "you have 60 seconds" line.
  void SetUp() override {
    TransferWorld::SetUp();
    AddArea("UPLOADS");
    bimodem.waitSeconds = 60;
  }
  // The keys arrive once the door waits at the area prompt.
  int Run(const std::string& keys) {
    // RunTransfer blocks at its prompts, so the keys must be queued before it is called. The
    // result is -1 when it returns to its caller, and the door's exit code when it ends the
    // program.
    fake->TypeAfterTicks(1, keys);
    return ExitCodeOf([] { RunTransfer(CurrentRun().caller); });
  }
  // Read from disk on each call, so a copy taken before a run and one taken after it show whether
  // the door wrote to the file.
  fx::Bytes Cfg() { return fx::ReadFileBytes(Host("BBS/NODE1/BIMODEM.CFG")); }
  // The rows from..to joined, trailing blanks of each removed.
  std::string Rows(int from, int to) {
    // Nothing is put between the rows, so a message that runs on from one row to the next can be
    // searched as one string.
    std::string all;
    for (int r = from; r <= to; ++r) all += fake->screen().RowText(r);
    return all;
  }
};

// The /T value is one minute less than the argument and has no floor: 30 gives 29, 2 gives 1 and 0
// gives -1.
TEST_F(LaunchTest, CommandTail) {
  Start();
  EXPECT_EQ(TransferCommandTail(30), " /E0 /T 29 /I C:\\BBS\\NODE1\\KORVANTE.LOG");
  EXPECT_EQ(TransferCommandTail(2), " /E0 /T 1 /I C:\\BBS\\NODE1\\KORVANTE.LOG");
  EXPECT_EQ(TransferCommandTail(0), " /E0 /T -1 /I C:\\BBS\\NODE1\\KORVANTE.LOG");
  SetHomeDirectory("");
  EXPECT_EQ(TransferCommandTail(30), " /E0 /T 29 /I KORVANTE.LOG");
  // A home directory with a blank: the result file stays one argument.
  SetHomeDirectory("C:\\MY BBS\\");
  // The list is compared instead of the joined tail, since in the tail a blank within the path
  // would look the same as a blank between arguments.
  EXPECT_EQ(TransferArguments(30),
            (std::vector<std::string>{"/E0", "/T", "29", "/I", "C:\\MY BBS\\KORVANTE.LOG"}));
}

TEST_F(LaunchTest, EmptyAnswerReturnsAndTouchesNothing) {
  // The program is installed so that an empty fake->executed can only come from the empty answer,
  // not from a missing BIMODEM.COM.
  InstallBimodem();
  Start();
  fx::Bytes before = Cfg();
  EXPECT_EQ(Run("\r"), -1);
  EXPECT_EQ(Cfg(), before);
  EXPECT_TRUE(fake->executed.empty());
  EXPECT_EQ(Row(1), "Begin Bimodem Transfer");
  EXPECT_EQ(fake->screen().RowText(3).substr(0, 45),
            "What directory would you like to upload to:  ");
}

TEST_F(LaunchTest, ChildGetsThePatchedConfigurationAndTheTail) {
  InstallBimodem();
  // Set before Start(). No time passes before the child here, so the tail carries 30 - 1 = 29
  // minutes.
  config.timeLimit = 30;
  Start();
  std::string tailSeen;
  std::string uploadField;
  std::string waitLine;
  // The tail, screen and configuration are captured while the child runs, because that is the
  // state the transfer program sees; the door goes on to change the screen afterwards.
  fake->onExecute = [&](const std::string&, const std::string& tail) {
    tailSeen = tail;
    int row = RowOf("Korvante reports you have ");
    // RowOf gives 0 for text that is not on the screen. The line then stays empty and the
    // comparison below fails, instead of a row that does not exist being read.
    if (row > 0) waitLine = fake->screen().RowText(row).substr(0, 69);
    fx::Bytes cfg = Cfg();
    // The upload directory starts at byte 121 of the configuration. Only the 16 characters of
    // C:\FILES\UPLOADS are taken, so what follows them in the field is not checked here.
    uploadField = std::string(cfg.begin() + 121, cfg.begin() + 121 + 16);
    return ExecResult{};
  };
  // The first Enter ends the area name, the second answers the "Press [ENTER]:" pause at the end.
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  EXPECT_EQ(tailSeen, " /E0 /T 29 /I C:\\BBS\\NODE1\\KORVANTE.LOG");
  EXPECT_EQ(uploadField, "C:\\FILES\\UPLOADS");
  ASSERT_EQ(fake->executed.size(), 1u);
  EXPECT_EQ(waitLine, "Korvante reports you have 60 seconds to start Bimodem on your end... ");
}

// A failed transfer gives its message; what completed before the failure is
// still this run's (the result file was removed before it) and is logged,
// credited and listed.
TEST_F(LaunchTest, ExitStatusMessagesThenWhatCompletedIsCredited) {
  struct Case {
    // The low byte is the exit code and the high byte the way the program ended. 0x0164 has 0x64 =
    // 100 in its low byte but 1 in its high byte, so it must not give the carrier message.
    uint16_t status;
    std::string message;
  } cases[] = {
      {100, "Loss of carrier..."},
      {101, "Remote version of Bimodem is an altered copy..."},
      {102, "CTS on remote end was intially off..."},
      {103, "60 seconds elapsed without a connection..."},
      {104, "Error count was exceeded..."},
      {105, "Unknow error encountered..."},
      {1, "Unknow error encountered..."},
      // Ended by a signal: a non-zero termination type never matches 100.
      {0x0164, "Unknow error encountered..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    InstallBimodem();
    Start();
    // The counts are checked as differences from this copy, so a case does not depend on what the
    // record held when it began.
    const UserRecord before = StoredUser();
    // The results are written from inside the child, since a file written before Run() would be
    // removed before the child starts.
    fake->onExecute = [&](const std::string&, const std::string&) {
      fx::ResultLayout s;
      s.name = "GOT.ZIP";
      s.size = 50000;
      fx::ResultLayout u = s;
      u.direction = 'R';
      u.name = "C:\\FILES\\UPLOADS\\SENT.ZIP";
      // An upload that brings its description is listed without a prompt, which is why the keys
      // below hold nothing for one.
      u.description = "Along with it";
      fx::ResultLayout broken = s;
      broken.name = "HALF.ZIP";
      broken.status = 'A';
      WriteResults({s, u, broken});
      // The first value is the DOS error of starting the program and the second its exit status.
      // With 0 first the program did run, so the door returns instead of ending with a fatal
      // error.
      return ExecResult{0, c.status};
    };
    EXPECT_EQ(Run("UPLOADS\r\r"), -1);
    int row = RowOf("Transfer aborted.  ");
    ASSERT_GT(row, 0);
    EXPECT_EQ(Row(row), "Transfer aborted.  " + c.message);
    // The abort message must stand on a row of its own, not behind the text of the wait line.
    EXPECT_NE(RowOf("Korvante reports you have"), row);
    EXPECT_EQ(Row(row + 1), "GOT.ZIP downloaded successfully..");
    EXPECT_EQ(Row(row + 2), "SENT.ZIP uploaded successfully...");
    EXPECT_EQ(Row(row + 3), "HALF.ZIP was aborted during transfer...");
    // Three reports follow the message, then one blank row, then the pause: row + 5.
    EXPECT_EQ(Row(row + 5), "Press [ENTER]:");
    EXPECT_EQ(StoredUser().downloadCount(), before.downloadCount() + 1);
    EXPECT_EQ(StoredUser().uploadCount(), before.uploadCount() + 1);
    // 50000 / 1024 is 48 with the rest dropped. The aborted record has the same size and would
    // show here if it were counted.
    EXPECT_EQ(CurrentRun().downloadedK, 48);
    EXPECT_EQ(CurrentRun().uploadedK, 48);
    EXPECT_EQ(Entries("UPLOADS").size(), 1u);
    // One line for the download and one for the upload; the aborted record leaves none.
    EXPECT_EQ(CountOf(ReadHostFile("BBS/DATA/BBS.LOG"), "\r\n"), 2);
    ResetExitHandlers();
    CloseUserFile();
    ClearWindow();
    // The door appends to an existing log, so the file must go or the next case would count this
    // case's lines too.
    std::filesystem::remove(Host("BBS/DATA/BBS.LOG"));
  }
}

TEST_F(LaunchTest, ExitStatusWithoutResultsGivesOnlyItsMessage) {
  InstallBimodem();
  Start();
  fx::Bytes userBefore = fx::ReadFileBytes(Host("BBS/DATA/USER.SL2"));
  // The child leaves no result file at all, so the credit pass has nothing to work on and USER.SL2
  // must stay the same byte for byte.
  fake->onExecute = [&](const std::string&, const std::string&) { return ExecResult{0, 103}; };
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  int row = RowOf("Transfer aborted.  ");
  ASSERT_GT(row, 0);
  EXPECT_EQ(Row(row), "Transfer aborted.  60 seconds elapsed without a connection...");
  EXPECT_EQ(Row(row + 1), "");
  EXPECT_EQ(Row(row + 2), "Press [ENTER]:");
  EXPECT_EQ(fx::ReadFileBytes(Host("BBS/DATA/USER.SL2")), userBefore);
  EXPECT_FALSE(Exists("BBS/DATA/BBS.LOG"));
}

// The line drops while the transfer program runs: the pause after it, the
// credit pass, the reports and the directory entries all happen, then the first
// prompt ends the door (exit 0) without asking for anything.
TEST_F(LaunchTest, HangUpDuringTheTransferStillCreditsLogsAndLists) {
  // A clean end and a lost carrier must both lead to the same credits, log lines and listings.
  for (uint16_t status : {uint16_t{0}, uint16_t{100}}) {
    SCOPED_TRACE(status);
    InstallBimodem();
    Start();
    const UserRecord before = StoredUser();
    fake->onExecute = [&](const std::string&, const std::string&) {
      // The line is dropped before the child returns, so everything the door does with the results
      // happens without a caller.
      fake->HangUp();
      fx::ResultLayout s;
      s.name = "GOT.ZIP";
      s.size = 3000;
      fx::ResultLayout a;
      a.direction = 'R';
      a.name = "C:\\FILES\\UPLOADS\\FIRST.ZIP";
      a.size = 2048;
      fx::ResultLayout b = a;
      b.name = "C:\\FILES\\UPLOADS\\SECOND.ZIP";
      WriteResults({s, a, b});
      return ExecResult{0, status};
    };
    // No Enter is queued for the pause, as the door must end by itself. Exit code 0 tells this end
    // apart from a plain return, which would give -1.
    EXPECT_EQ(Run("UPLOADS\r"), 0);
    EXPECT_EQ(StoredUser().downloadCount(), before.downloadCount() + 1);
    EXPECT_EQ(StoredUser().uploadCount(), before.uploadCount() + 2);
    // Two uploads of 2048 bytes make 4096 bytes, which is 4 kilobytes.
    EXPECT_EQ(StoredUser().uploadKilobytes(), before.uploadKilobytes() + 4);
    EXPECT_EQ(CountOf(ReadHostFile("BBS/DATA/BBS.LOG"), "\r\n"), 3);
    std::vector<FileEntry> listed = Entries("UPLOADS");
    ASSERT_EQ(listed.size(), 2u);
    for (const FileEntry& e : listed) EXPECT_EQ(e.description(), "");
    EXPECT_EQ(CountOf(ScreenText(), "Enter Description for"), 1) << "no prompt after the first";
    EXPECT_EQ(RowOf("Press [ENTER]"), 0);
    ResetExitHandlers();
    CloseUserFile();
    ClearWindow();
    std::filesystem::remove(Host("BBS/DATA/BBS.LOG"));
    fake->HangUpWhenKeysRunOut(false);
    // The hung-up line belongs to the platform object, so the next case gets a new one. Its
    // current directory, environment and clock start afresh with it and have to be set again, and
    // InstallPlatform must point the door at the new object before the next Start().
    fake = nullptr;
    fake = std::make_unique<test::FaultPlatform>(root());
    InstallPlatform(fake.get());
    fake->SetCurrentDirectory("C:\\BBS\\NODE1");
    fake->SetEnv("VORUR", "C:\\BBS\\NODE1");
    fake->SetClock(DosDate{1992, 3, 7}, DosTime{12, 0, 0, 0});
    std::filesystem::remove(Host("BBS/DATA/UPLOADS.SL2"));
  }
}

// A description prompt that cannot be answered gives a blank description
// and no further prompt; the door ends as the wait would have ended it, once
// every upload is listed.
TEST_F(LaunchTest, UnansweredDescriptionPromptListsEveryUploadThenEnds) {
  struct Case {
    const char* name;
    bool hangUp;
    int inactivity;
    int minutesLeftAfterChild;
    // Null where the door says nothing to the caller before it ends, as on a dead line; the screen
    // check for it is then skipped.
    const char* message;
  } cases[] = {
      {"line gone", true, 0, 20, nullptr},
      {"inactivity", false, 2, 20, "2 minute(s) of inactivity.  Ending Korvante session."},
      {"time up", false, 0, 1, "Your time limit has been exceeded..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.inactivityTimeout = static_cast<uint8_t>(c.inactivity);
    InstallBimodem();
    Start();
    const UserRecord before = StoredUser();
    fake->onExecute = [&](const std::string&, const std::string&) {
      fx::ResultLayout a;
      a.direction = 'R';
      a.name = "C:\\FILES\\UPLOADS\\FIRST.ZIP";
      a.size = 2048;
      fx::ResultLayout b = a;
      b.name = "C:\\FILES\\UPLOADS\\SECOND.ZIP";
      // The download comes last so that a record after the unanswered prompts shows the rest of
      // the results are still worked through.
      fx::ResultLayout d = a;
      d.direction = 'S';
      d.name = "LAST.ZIP";
      WriteResults({a, b, d});
      // The child used the time: the clock is at the session's end.
      fake->AdvanceSeconds((30 - c.minutesLeftAfterChild) * 60.0);
      return ExecResult{};
    };
    // The line holds until the queued keys are used up, so the area prompt is still answered and
    // the description prompt is the first to find no caller.
    if (c.hangUp) fake->HangUpWhenKeysRunOut(true);
    EXPECT_EQ(Run("UPLOADS\r"), 0);
    std::vector<FileEntry> listed = Entries("UPLOADS");
    ASSERT_EQ(listed.size(), 2u);
    for (const FileEntry& e : listed) EXPECT_EQ(e.description(), "");
    EXPECT_EQ(StoredUser().uploadCount(), before.uploadCount() + 2);
    EXPECT_EQ(StoredUser().downloadCount(), before.downloadCount() + 1);
    const std::string screen = ScreenText();
    EXPECT_EQ(CountOf(screen, "Enter Description for"), 1) << screen;
    EXPECT_EQ(CountOf(screen, "SECOND.ZIP uploaded successfully..."), 1) << screen;
    EXPECT_EQ(CountOf(screen, "LAST.ZIP downloaded successfully.."), 1) << screen;
    EXPECT_EQ(RowOf("Press [ENTER]"), 0) << screen;
    if (c.message != nullptr) {
      // The reason for ending comes below the last report, so the door ended only after the
      // results were dealt with. A missing message gives row 0 and fails as well.
      EXPECT_GT(RowOf(c.message), RowOf("LAST.ZIP downloaded")) << screen;
    }
    ResetExitHandlers();
    CloseUserFile();
    ClearWindow();
    fake->HangUpWhenKeysRunOut(false);
    // A new platform drops this case's clock advance and lost line, which would otherwise carry
    // over into the next case.
    fake = std::make_unique<test::FaultPlatform>(root());
    InstallPlatform(fake.get());
    fake->SetCurrentDirectory("C:\\BBS\\NODE1");
    fake->SetEnv("VORUR", "C:\\BBS\\NODE1");
    fake->SetArguments({"/C"});
    fake->SetClock(DosDate{1992, 3, 7}, DosTime{12, 0, 0, 0});
    std::filesystem::remove(Host("BBS/DATA/BBS.LOG"));
  }
}

// InstallBimodem() is left out on purpose: the door has to notice the missing program by itself,
// without trying to run it.
TEST_F(LaunchTest, NotFoundEndsTheDoor) {
  Start();
  int ran = 0;
  // Counts the calls to show that the fatal end still goes through the exit handlers, and does so
  // exactly once.
  InstallExitHandler([&ran] { ++ran; });
  EXPECT_EQ(Run("UPLOADS\r"), 1);
  EXPECT_EQ(ran, 1);
  int row = RowOf("Korvante reports you have");
  ASSERT_GT(row, 0);
  std::string text = Rows(row, row + 1);
  EXPECT_EQ(text.find("Korvante reports you have 60 seconds to start Bimodem on your end..."
                      "FATAL ERROR: BIMODEM.COM was not found!  Korvante terminating..."),
            0u);
  EXPECT_TRUE(fake->executed.empty());
  // ShutDown gave the window its 25 rows back.
  EXPECT_EQ(WindowHeight(), 25);
}

TEST_F(LaunchTest, StartErrors) {
  struct Case {
    // DOS error codes: 2 is file not found, 3 path not found, 8 not enough memory, 5 access denied
    // and 11 a bad program format. The last two have no message of their own.
    int dosError;
    std::string message;
  } cases[] = {
      {2, "BIMODEM.COM was not found!"},
      {3, "BIMODEM.COM was not found!"},
      {8, "Not enough memory to run BIMODEM.COM!"},
      {5, "Unknow error encountered..."},
      {11, "Unknow error encountered..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosError);
    InstallBimodem();
    Start();
    fake->onExecute = [&](const std::string&, const std::string&) {
      return ExecResult{c.dosError, 0};
    };
    // A program that cannot be started ends the door with code 1, whereas one that ran and failed
    // lets RunTransfer return.
    EXPECT_EQ(Run("UPLOADS\r"), 1);
    int row = RowOf("Korvante reports you have");
    ASSERT_GT(row, 0);
    std::string expected = "FATAL ERROR: " + c.message + "  Korvante terminating...";
    EXPECT_NE(Rows(row, row + 1).find(expected), std::string::npos) << Rows(row, row + 1);
    ResetExitHandlers();
    ClearWindow();
  }
}

TEST_F(LaunchTest, SuccessProcessesOnlyThisRunsResults) {
  InstallBimodem();
  Start();
  // A result file left by an earlier transfer must not be credited again.
  fx::ResultLayout stale;
  stale.name = "STALE.ZIP";
  // About 878 kilobytes, far from the 4 and 2 expected below, so a stale credit could not go
  // unnoticed.
  stale.size = 900000;
  WriteResults({stale});
  bool staleGone = false;
  fake->onExecute = [&](const std::string&, const std::string&) {
    // Looked at before this child writes its own file under the same name; after that the old one
    // could no longer be told apart.
    staleGone = !Exists("BBS/NODE1/KORVANTE.LOG");
    fx::ResultLayout s;
    s.name = "C:\\FILES\\X\\GOT.ZIP";
    s.size = 4096;
    fx::ResultLayout u;
    u.direction = 'R';
    u.name = "C:\\FILES\\UPLOADS\\SENT.ZIP";
    u.description = "Sent along";
    u.size = 2048;
    fx::Bytes bytes = fx::BuildTransferResults({s, u});
    fx::WriteFileBytes(Host("BBS/NODE1/KORVANTE.LOG"), bytes);
    return ExecResult{};
  };
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  EXPECT_TRUE(staleGone);
  // The reports start on the top row, with no abort message above them, and show the bare file
  // name without its path.
  EXPECT_EQ(Row(1), "GOT.ZIP downloaded successfully..");
  EXPECT_EQ(Row(2), "SENT.ZIP uploaded successfully...");
  EXPECT_EQ(StoredUser().downloadKilobytes(), 4);
  EXPECT_EQ(StoredUser().uploadKilobytes(), 2);
  EXPECT_EQ(CurrentRun().downloadedK, 4);
  EXPECT_EQ(CurrentRun().uploadedK, 2);
  EXPECT_EQ(Entries("UPLOADS").size(), 1u);
}

TEST_F(LaunchTest, PausesAfterTheChild) {
  InstallBimodem();
  Start();
  uint32_t atChildEnd = 0;
  fake->onExecute = [&](const std::string&, const std::string&) {
    // Ticks are counted from here so that the wait at the area prompt does not count towards the
    // pause.
    atChildEnd = fake->idleTicks();
    return ExecResult{0, 100};
  };
  Run("UPLOADS\r\r");
  EXPECT_GE(fake->idleTicks() - atChildEnd, 33u);
}

TEST_F(LaunchTest, BbsVectorsExchangedOnlyForTheChild) {
  std::vector<uint8_t> block(128, 0);
  block[0] = 5;
  // The name follows its length byte: 5, then the five letters.
  std::copy_n("VORUR", 5, block.begin() + 1);
  block[10] = 1;
  // Two far pointers in the block, each with the low byte first and the offset before the segment.
  // The bytes 34 12 00 C0 read as C000:1234, which is 0xC0001234 as a vector; the second pointer
  // starts at byte 107.
  block[83] = 0x34;
  block[84] = 0x12;
  block[85] = 0x00;
  block[86] = 0xC0;  // C000:1234
  block[107] = 0x78;
  block[108] = 0x56;
  block[109] = 0x00;
  block[110] = 0xD0;  // D000:5678
  fake->residentBlock = block;
  // The door's own video (0x10) and keyboard (0x16) vectors. They differ from those in the block,
  // so both the exchange and the way back can be seen.
  fake->vectors[0x10] = 0xF000AAAA;
  fake->vectors[0x16] = 0xF000BBBB;
  InstallBimodem();
  Start();
  uint32_t videoInChild = 0;
  uint32_t keyboardInChild = 0;
  fake->onExecute = [&](const std::string&, const std::string&) {
    videoInChild = fake->vectors[0x10];
    keyboardInChild = fake->vectors[0x16];
    return ExecResult{0, 104};
  };
  Run("UPLOADS\r\r");
  EXPECT_EQ(videoInChild, 0xC0001234u);
  EXPECT_EQ(keyboardInChild, 0xD0005678u);
  // The door's vectors must be back even though the child ended with an error status.
  EXPECT_EQ(fake->vectors[0x10], 0xF000AAAAu);
  EXPECT_EQ(fake->vectors[0x16], 0xF000BBBBu);
}

}  // namespace
}  // namespace korvante::transfer_test

namespace korvante::transfer_test {
namespace {

// A result file that can be neither removed nor emptied could carry an
// earlier run's records into this one: the transfer is refused instead.
// A directory header whose path lacks its trailing backslash: after the
// first transfer (whose upload opened the directory) the second one still
// hands the transfer program the upload directory with its backslash.
TEST_F(LaunchTest, HeaderPathIsNormalisedForTheNextTransfer) {
  // Changed before Start(), and without the trailing backslash that the second run has to supply.
  areas[0].directory.filePath = "C:\\FILES\\UPHDR";
  InstallBimodem();
  Start();
  std::vector<std::string> uploadFields;
  std::vector<std::string> abortFields;
  // Cuts an 80-column field from the configuration and drops its trailing blanks. For a field of
  // blanks alone, find_last_not_of gives npos, and adding 1 wraps to 0, so the result is empty.
  auto field = [](const fx::Bytes& cfg, size_t at) {
    std::string text(cfg.begin() + static_cast<long>(at), cfg.begin() + static_cast<long>(at) + 80);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  fake->onExecute = [&](const std::string&, const std::string&) {
    fx::Bytes cfg = Cfg();
    uploadFields.push_back(field(cfg, 121));
    abortFields.push_back(field(cfg, 474));
    fx::ResultLayout u;
    u.direction = 'R';
    // The field was pushed just above, so the names are N1.ZIP and then N2.ZIP; two different
    // files give the two entries expected at the end.
    u.name = "C:\\FILES\\UPHDR\\N" + std::to_string(uploadFields.size()) + ".ZIP";
    u.description = "Described";
    WriteResults({u});
    return ExecResult{};
  };
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  ASSERT_EQ(uploadFields.size(), 2u);
  // Only the second run is checked, because the header's path comes into play once the first run's
  // upload has opened the directory. The abort directory is built from the same path.
  EXPECT_EQ(uploadFields[1], "C:\\FILES\\UPHDR\\");
  EXPECT_EQ(abortFields[1], "C:\\FILES\\UPHDR\\ABORT");
  EXPECT_EQ(Entries("UPLOADS").size(), 2u);
}

TEST_F(LaunchTest, RefusedListsStartNothing) {
  InstallBimodem();
  Start();
  // Any text here makes RunTransfer show it and return before the area prompt, with neither the
  // configuration nor the child touched.
  CurrentRun().transferRefusal = "Transfer refused: KORVANTE.REJ could not be written.";
  fx::Bytes cfgBefore = Cfg();
  EXPECT_EQ(Run("\r"), -1);
  EXPECT_TRUE(fake->executed.empty());
  EXPECT_EQ(Cfg(), cfgBefore);
  EXPECT_EQ(RowOf("Enter Dir Name"), 0) << "not even the area prompt";
  EXPECT_EQ(Row(4), "Transfer refused: KORVANTE.REJ could not be written.");
  // The text lives in the run's state and not in this fixture, so it is taken out again at the
  // end.
  CurrentRun().transferRefusal.clear();
}

// Removal refused for another reason than "not found": the earlier run's
// file is emptied instead, so its records are never credited again.
TEST_F(LaunchTest, ResultFileThatCannotBeRemovedIsEmptiedBeforeTheRun) {
  InstallBimodem();
  Start();
  fx::ResultLayout stale;
  stale.name = "STALE.ZIP";
  stale.size = 900000;
  WriteResults({stale});
  // Error 5, access denied, for the result file alone; 0 lets the removal of other files go ahead.
  fake->removeFault = [](const std::string& path) {
    return path == "C:\\BBS\\NODE1\\KORVANTE.LOG" ? 5 : 0;
  };
  // Starts at 1 so that the check for 0 fails if the child is never run.
  uint32_t sizeAtRun = 1;
  fake->onExecute = [&](const std::string&, const std::string&) {
    sizeAtRun = static_cast<uint32_t>(fs::file_size(Host("BBS/NODE1/KORVANTE.LOG")));
    return ExecResult{0, 100};
  };
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  EXPECT_EQ(sizeAtRun, 0u);
  EXPECT_EQ(CurrentRun().downloadedK, 0);
  EXPECT_EQ(CountOf(ScreenText(), "STALE"), 0);
  // Two rows apart means only a blank row lies between message and pause, so no file was reported.
  EXPECT_EQ(RowOf("Transfer aborted.  Loss of carrier..."), RowOf("Press [ENTER]:") - 2);
}

TEST_F(LaunchTest, ResultFileThatCannotBeClearedRefusesTheTransfer) {
  InstallBimodem();
  Start();
  // A directory under the result file's name can be neither removed as a file nor emptied, so both
  // ways of clearing it fail.
  fs::create_directories(Host("BBS/NODE1/KORVANTE.LOG"));
  fx::Bytes cfgBefore = Cfg();
  fake->onExecute = [&](const std::string&, const std::string&) { return ExecResult{}; };
  EXPECT_EQ(Run("UPLOADS\r\r"), -1);
  EXPECT_TRUE(fake->executed.empty());
  // The refusal comes before the configuration is patched, so a refused transfer leaves that file
  // as it was.
  EXPECT_EQ(Cfg(), cfgBefore);
  int row = RowOf("Transfer refused: KORVANTE.LOG could not be removed.");
  ASSERT_GT(row, 0) << ScreenText();
  EXPECT_EQ(Row(row + 2), "Press [ENTER]:");
}

// ---- what the caller's program still sends after the transfer program

struct ProgramEnd {
  const char* name;
  // Laid out as the child's exit status: the high byte 1 of 0x0109 and 0x010F marks an end by a
  // signal, with the signal number 9 or 15 in the low byte.
  uint16_t status;
};

// Each end runs as a test of its own with a new fixture, so no platform has to be rebuilt between
// cases as the loops above do.
class ProgramEndTest : public LaunchTest, public testing::WithParamInterface<ProgramEnd> {};

// However the transfer program ended, the headers, data and cancel runs the
// caller's program sends afterwards (with their B and CR) answer no prompt:
// the description stored is the one the caller typed once the line was
// quiet, and the pause waits for the caller's own Enter. The door sends the
// cancel run first whatever the end, so the caller's program stops.
TEST_P(ProgramEndTest, CallersProgramBytesAreNoKeys) {
  const ProgramEnd& c = GetParam();
  InstallBimodem();
  Start();
  // The literal is split because B is a hexadecimal digit: written in one piece, \x18B would be
  // read as a single escape. The carriage returns in it would answer a prompt if they counted as
  // keys.
  const std::string noise =
      "**\x18"
      "B0900000000a87c\r\x8a\x11"
      "B\r"
      "\x18\x18\x18\x18\x18\b\b";
  constexpr uint32_t kLastNoise = 50;
  // The typed text comes 10 ticks after the line has been quiet for kLineQuietTicks, so it falls
  // outside the span in which input is thrown away. Bringing it closer to the noise would lose it.
  constexpr uint32_t kTyped = kLastNoise + kLineQuietTicks + 10;
  constexpr uint32_t kEnter = kTyped + 30;
  uint32_t atChildEnd = 0;
  fake->onExecute = [&](const std::string&, const std::string&) {
    fx::ResultLayout a;
    a.direction = 'R';
    a.name = "C:\\FILES\\UPLOADS\\FIRST.ZIP";
    // No description is set, so the door has to ask for one, and that prompt is what the noise
    // could wrongly answer.
    a.size = 2048;
    WriteResults({a});
    // Bursts at ticks 2, 8, 14 and so on up to 50, nine in all, so they spread over the time after
    // the child instead of arriving at once.
    for (uint32_t t = 2; t <= kLastNoise; t += 6) fake->TypeAfterTicks(t, noise);
    fake->TypeAfterTicks(kTyped, "What I typed\r");
    fake->TypeAfterTicks(kEnter, "\r");
    // Emptied here so that the caller's output starts with the first thing the door sends after
    // the child.
    fake->ClearCallerOutput();
    atChildEnd = fake->idleTicks();
    return ExecResult{0, c.status};
  };
  EXPECT_EQ(Run("UPLOADS\r"), -1);
  std::vector<FileEntry> listed = Entries("UPLOADS");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].description(), "What I typed");
  // Had a carriage return from the noise answered the pause, the run would have ended before tick
  // kEnter.
  EXPECT_GE(fake->idleTicks() - atChildEnd, kEnter) << "the pause waited for the caller's Enter";
  // Searching backwards from position 0 can match only at the start, so the cancel run must come
  // before any other output.
  EXPECT_EQ(fake->CallerOutput().rfind("\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b", 0), 0u)
      << fake->CallerOutput();
}

// Test names may hold only letters, digits and underscores, while these case names contain blanks,
// so they pass through test::CaseName.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramEndTest,
    testing::Values(ProgramEnd{"normal end", 0}, ProgramEnd{"lost carrier", 100},
                    ProgramEnd{"error count", 104}, ProgramEnd{"killed", 0x0109},
                    ProgramEnd{"terminated", 0x010F}),
    [](const testing::TestParamInfo<ProgramEnd>& info) { return test::CaseName(info.param.name); });

}  // namespace
}  // namespace korvante::transfer_test
