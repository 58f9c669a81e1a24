// The credit pass: the BBS log lines and the credits of a result file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "transfer/credit_pass.h"
#include "formats/result_file.h"
#include "transfer_world.h"
#include "tests/support/sysop_log_file.h"

namespace korvante::transfer_test {
namespace {

class CreditPassTest : public TransferWorld {
 protected:
  // Opens the result file and runs the credit pass; false when there were no
  // results.
  bool RunPass() {
    if (!OpenTransferResults()) return false;
    LogAndCreditTransfers(CurrentRun().caller);
    CloseTransferResults();
    return true;
  }
  static fx::ResultLayout Record(char direction, char status, int32_t size,
                                 const std::string& name) {
    fx::ResultLayout layout;
    layout.day = 15;
    layout.month = 3;
    layout.year = 1992;
    layout.hour = 14;
    layout.minute = 32;
    layout.direction = direction;
    layout.status = status;
    layout.size = size;
    layout.name = name;
    return layout;
  }
  std::string Log() { return ReadHostFile("BBS/DATA/BBS.LOG"); }
};

// A BBS log the door cannot open stops nothing: the sysop's log says which
// file and why, and the caller is credited.
TEST_F(CreditPassTest, BbsLogThatCannotBeOpenedIsLoggedAndTheCreditsStand) {
  Start();
  std::filesystem::create_directories(Host("BBS/DATA/BBS.LOG"));  // not a file
  WriteResults({Record('S', ' ', 100, "C:\\FILES\\FOO.ZIP")});
  test::SysopLogFile log(Host("sysop.log"));
  EXPECT_TRUE(RunPass());
  const std::vector<std::string> lines = log.Failures();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find("BBS log cannot open (lines of this transfer left out) at " +
                          Host("BBS/DATA/BBS.LOG") + ": "),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(StoredUser().downloadCount(), 1);
  EXPECT_EQ(fake->CallerOutput().find("Error writing BBS log"), std::string::npos);
}

TEST_F(CreditPassTest, LineLayout) {
  Start();
  WriteResults({Record('S', ' ', 100, "C:\\FILES\\FOO.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(Log(), "920315 1432 D/L FOO.ZIP      John Smith\r\n");
}

TEST(TransferLogLineLayoutTest, DateAndTimeAlwaysTwoDigitsEach) {
  // Values no clock shows, as a damaged or hostile result record may carry:
  // the columns of the log line stay where the BBS's log readers expect them.
  fx::ResultLayout layout;
  layout.day = 231;
  layout.month = 0;
  layout.year = 2005;
  layout.hour = 124;
  layout.minute = 7;
  layout.direction = 'R';
  layout.status = ' ';
  layout.name = "BAR.ARC";
  std::string line = TransferLogLine(ResultFrom(layout), "Ann");
  EXPECT_EQ(line, "050031 2407 U/L BAR.ARC      Ann");
  EXPECT_EQ(line.find("BAR.ARC"), 16u);
}

TEST_F(CreditPassTest, CompletedDownloadsCreditedAbortedOnesNot) {
  users[0].downloadCount = 4;
  users[0].downloadKilobytes = 10;
  Start();
  WriteResults({Record('S', ' ', 500, "C:\\F\\ONE.ZIP"), Record('S', ' ', 800, "C:\\F\\TWO.ZIP"),
                Record('S', 'A', 4000, "C:\\F\\THREE.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(CountOf(Log(), "\r\n"), 2);
  EXPECT_EQ(CountOf(Log(), "THREE"), 0);
  UserRecord stored = StoredUser();
  EXPECT_EQ(stored.downloadCount(), 6);
  EXPECT_EQ(stored.downloadKilobytes(), 11);  // 1300 bytes
  EXPECT_EQ(CurrentRun().caller.downloadKilobytes(), 11);
  EXPECT_EQ(CurrentRun().downloadedK, 1);
  EXPECT_EQ(CurrentRun().uploadedK, 0);
}

TEST_F(CreditPassTest, KilobyteArithmeticOverTheWholeFile) {
  struct Case {
    char direction;
    std::vector<int32_t> sizes;
    int32_t kilobytes;
  } cases[] = {
      {'R', {2047}, 1},
      {'R', {2048}, 2},
      {'S', {300, 300}, 1},
      {'S', {1500}, 1},
      {'S', {0, 0}, 0},
      {'R', {1023}, 1},
      {'S', {1024}, 1},
      {'S', {1025, 1023}, 2},
      // A negative size never takes credit away.
      {'R', {-5000}, 0},
      {'R', {-5000, 3000}, 2},
      // Sums beyond 32 bits do not wrap.
      {'S', {2000000000, 2000000000}, 3906250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.sizes.size() << " " << c.sizes[0]);
    users[0] = fx::UserLayout{};
    Start();
    std::vector<fx::ResultLayout> records;
    for (int32_t size : c.sizes) records.push_back(Record(c.direction, ' ', size, "X.ZIP"));
    WriteResults(records);
    ASSERT_TRUE(RunPass());
    UserRecord stored = StoredUser();
    int32_t count = static_cast<int32_t>(c.sizes.size());
    if (c.direction == 'S') {
      EXPECT_EQ(stored.downloadKilobytes(), c.kilobytes);
      EXPECT_EQ(stored.downloadCount(), count);
      EXPECT_EQ(CurrentRun().downloadedK, c.kilobytes);
      EXPECT_EQ(stored.uploadKilobytes(), 0);
    } else {
      EXPECT_EQ(stored.uploadKilobytes(), c.kilobytes);
      EXPECT_EQ(stored.uploadCount(), count);
      EXPECT_EQ(CurrentRun().uploadedK, c.kilobytes);
      EXPECT_EQ(stored.downloadKilobytes(), 0);
    }
    ResetExitHandlers();
    CloseUserFile();
  }
}

TEST_F(CreditPassTest, OtherDirectionLoggedWithoutMarkerNotCredited) {
  Start();
  WriteResults({Record('X', ' ', 5000, "ODD.BIN"), Record('R', 'D', 5000, "DUP.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(Log(), "920315 1432 ODD.BIN      John Smith\r\n");
  UserRecord stored = StoredUser();
  EXPECT_EQ(stored.downloadCount(), 0);
  EXPECT_EQ(stored.uploadCount(), 0);
  EXPECT_EQ(stored.downloadKilobytes(), 0);
  EXPECT_EQ(stored.uploadKilobytes(), 0);
}

TEST_F(CreditPassTest, LessThanOneRecordMeansNoResults) {
  Start();
  WriteHostFile("BBS/NODE1/KORVANTE.LOG", std::string(255, 'x'));
  EXPECT_FALSE(RunPass());
  EXPECT_FALSE(Exists("BBS/DATA/BBS.LOG"));
  EXPECT_EQ(StoredUser().downloadCount(), 0);
  EXPECT_EQ(CurrentRun().downloadedK, 0);
}

TEST_F(CreditPassTest, NoResultFileMeansNoResults) {
  Start();
  EXPECT_FALSE(RunPass());
  EXPECT_FALSE(Exists("BBS/DATA/BBS.LOG"));
}

TEST_F(CreditPassTest, PartialLastRecordIgnored) {
  Start();
  WriteResults({Record('S', ' ', 2048, "A.ZIP")}, 100);
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(CountOf(Log(), "\r\n"), 1);
  EXPECT_EQ(StoredUser().downloadCount(), 1);
}

TEST_F(CreditPassTest, ExistingLogExtendedNeverOverwritten) {
  WriteHostFile("BBS/DATA/BBS.LOG", "earlier line\r\n");
  Start();
  WriteResults({Record('R', ' ', 10, "NEW.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(Log(), "earlier line\r\n920315 1432 U/L NEW.ZIP      John Smith\r\n");
}

// The BBS log failing ends the door with the DOS error after a one-line
// report. It ends before the credits: the transfers of this run then stay
// uncredited, and what reached the log stays there.
// Whatever fails on the BBS log, the door goes on: the failure is reported
// once, the credits stand, and what reached the log before it stays.
TEST_F(CreditPassTest, FailingBbsLogIsReportedOnceAndTheCreditsStand) {
  const std::string one = "920315 1432 D/L ONE.ZIP      John Smith\r\n";
  const std::string two = "920315 1432 D/L TWO.ZIP      John Smith\r\n";
  struct Case {
    const char* what;
    void (*fail)(test::FileScript&);
    std::optional<std::string> logged;  // BBS.LOG afterwards; none: not made
  } cases[] = {
      {"neither opened nor created",
       [](test::FileScript& s) {
         s.openFault = {dos::kAccessDenied, -1};
       },
       std::nullopt},
      {"first line refused",
       [](test::FileScript& s) {
         s.writeFault = {dos::kAccessDenied, 1};
       },
       ""},
      {"second line refused",
       [](test::FileScript& s) {
         s.writeFault = {dos::kAccessDenied, 1, 1};
       },
       one},
      // What was written of the line stays.
      {"disk full", [](test::FileScript& s) { s.shortWrite = 10; }, one.substr(0, 10)},
      {"close fails",
       [](test::FileScript& s) {
         s.closeFault = {dos::kGeneralFailure, 1};
       },
       one + two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Host("BBS/DATA/BBS.LOG"));
    test::FileScript& script = *fake->Script("BBS.LOG");
    script = test::FileScript{};
    c.fail(script);
    Start();
    WriteResults(
        {Record('S', ' ', 2048, "C:\\F\\ONE.ZIP"), Record('S', ' ', 1024, "C:\\F\\TWO.ZIP")});
    ASSERT_TRUE(OpenTransferResults());
    EXPECT_EQ(ExitCodeOf([] { LogAndCreditTransfers(CurrentRun().caller); }), -1);
    CloseTransferResults();
    fake->Flush();
    EXPECT_EQ(CountOf(fake->CallerOutput(), "Error writing BBS log..."), 1) << fake->CallerOutput();
    EXPECT_EQ(Exists("BBS/DATA/BBS.LOG"), c.logged.has_value());
    if (c.logged) {
      EXPECT_EQ(Log(), *c.logged);
    }
    EXPECT_EQ(StoredUser().downloadCount(), 2);
    EXPECT_EQ(CurrentRun().downloadedK, 3);
    ResetExitHandlers();
    CloseUserFile();
  }
}

TEST_F(CreditPassTest, EmptyLogFileNameLeavesLinesOut) {
  config.logFileName = "";
  Start();
  WriteResults({Record('S', ' ', 4096, "A.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(fake->CallerOutput(), "");
  EXPECT_EQ(StoredUser().downloadKilobytes(), 4);
}

TEST_F(CreditPassTest, UploadsOnlyStillWriteTheRecordBack) {
  users[0].downloadKilobytes = 77;
  Start();
  WriteResults({Record('R', ' ', 3072, "UP.ZIP")});
  ASSERT_TRUE(RunPass());
  UserRecord stored = StoredUser();
  EXPECT_EQ(stored.uploadKilobytes(), 3);
  EXPECT_EQ(stored.uploadCount(), 1);
  EXPECT_EQ(stored.downloadKilobytes(), 77);
}

TEST_F(CreditPassTest, CreditsGoOntoTheRecordAsStoredNow) {
  users[0].downloadKilobytes = 10;
  Start();
  // Another node changes the caller's record after this node read it.
  fx::Bytes bytes = fx::ReadFileBytes(Host("BBS/DATA/USER.SL2"));
  fx::PatchU32(bytes, 12 + 228, 500);
  fx::PatchU32(bytes, 12 + 220, 40);
  fx::WriteFileBytes(Host("BBS/DATA/USER.SL2"), bytes);
  WriteResults({Record('S', ' ', 2048, "A.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(StoredUser().downloadKilobytes(), 502);
  EXPECT_EQ(StoredUser().uploadKilobytes(), 40);
  EXPECT_EQ(CurrentRun().caller.downloadKilobytes(), 502);
  EXPECT_EQ(CurrentRun().caller.uploadKilobytes(), 40);
}

TEST_F(CreditPassTest, RemoteTextCannotSplitALogLine) {
  Start();
  WriteResults({Record('S', ' ', 10, "C:\\F\\A\r\nFAKE\x1b[1m.ZIP")});
  ASSERT_TRUE(RunPass());
  std::string log = Log();
  EXPECT_EQ(CountOf(log, "\r\n"), 1);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log, "920315 1432 D/L AFAKE[1M.ZIP John Smith\r\n");
}

TEST_F(CreditPassTest, RunTotalsGrowOverSeveralTransfers) {
  Start();
  WriteResults({Record('S', ' ', 4096, "A.ZIP"), Record('R', ' ', 1, "B.ZIP")});
  ASSERT_TRUE(RunPass());
  WriteResults({Record('S', ' ', 2048, "C.ZIP")});
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(CurrentRun().downloadedK, 6);
  EXPECT_EQ(CurrentRun().uploadedK, 1);
  EXPECT_EQ(StoredUser().downloadCount(), 2);
  EXPECT_EQ(StoredUser().uploadCount(), 1);
}

TEST_F(CreditPassTest, ResultsPathFollowsTheHomeDirectory) {
  Start();
  EXPECT_EQ(TransferResultsPath(), "C:\\BBS\\NODE1\\KORVANTE.LOG");
  SetHomeDirectory("");
  EXPECT_EQ(TransferResultsPath(), "KORVANTE.LOG");
}

}  // namespace
}  // namespace korvante::transfer_test

namespace korvante::transfer_test {
namespace {

// A BBS log that cannot be opened or written never stops the crediting; the
// caller sees one line for it when there is no sysop's log.
TEST_F(CreditPassTest, UnwritableBbsLogStillCreditsAndIsReportedOnce) {
  struct Case {
    const char* name;
    std::string logFileName;
  } cases[] = {
      {"no such directory", "C:\\NODIR\\BBS.LOG"},
      {"a directory", "C:\\BBS\\DATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users[0].downloadCount = 4;
    config.logFileName = c.logFileName;
    Start();
    WriteResults(
        {Record('S', ' ', 2048, "C:\\F\\ONE.ZIP"), Record('S', ' ', 2048, "C:\\F\\TWO.ZIP")});
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(StoredUser().downloadCount(), 6);
    EXPECT_EQ(StoredUser().downloadKilobytes(), 4);
    EXPECT_EQ(CurrentRun().downloadedK, 4);
    EXPECT_EQ(CountOf(ScreenText(), "Error writing BBS log..."), 1) << ScreenText();
    ResetExitHandlers();
    CloseUserFile();
    ClearWindow();
  }
}

TEST_F(CreditPassTest, BbsLogFailureGoesToTheSysopsLogWhenThereIsOne) {
  const std::string sysopLog = Host("sysop.log");
  ::setenv("KORVANTE_LOG", sysopLog.c_str(), 1);
  config.logFileName = "C:\\NODIR\\BBS.LOG";
  Start();
  WriteResults(
      {Record('R', ' ', 2048, "C:\\F\\ONE.ZIP"), Record('R', ' ', 1024, "C:\\F\\TWO.ZIP")});
  ASSERT_TRUE(RunPass());
  ::unsetenv("KORVANTE_LOG");
  EXPECT_EQ(StoredUser().uploadKilobytes(), 3);
  EXPECT_EQ(CountOf(ScreenText(), "BBS log"), 0) << "the sysop's log has it";
  std::string logged = ReadHostFile("sysop.log");
  EXPECT_EQ(CountOf(logged, "\n"), 1) << logged;
  EXPECT_NE(logged.find("BBS log cannot open (lines of this transfer left out) at " +
                        Host("NODIR/BBS.LOG") + ": its directory does not exist"),
            std::string::npos)
      << logged;
}

// Eight nodes log 300 downloads each at the same moment into one BBS log:
// every line arrives whole, none is lost, and every credit lands.
TEST_F(CreditPassTest, NodesAppendingAtOnceLoseNoLine) {
  constexpr int kNodes = 8;
  constexpr int kRecords = 300;
  config.nodeCount = kNodes;
  users.resize(kNodes);
  for (int i = 0; i < kNodes; ++i)
    users[static_cast<size_t>(i)].name = "Node " + std::to_string(i + 1);
  Start();
  std::vector<fx::ResultLayout> records;
  for (int n = 0; n < kRecords; ++n) {
    records.push_back(Record('S', ' ', 100, "C:\\F\\F" + std::to_string(n) + ".ZIP"));
  }
  for (int i = 1; i <= kNodes; ++i) {
    fs::create_directories(Host("BBS/NODE" + std::to_string(i)));
    fx::WriteFileBytes(Host("BBS/NODE" + std::to_string(i) + "/KORVANTE.LOG"),
                       fx::BuildTransferResults(records));
  }
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> nodes;
  for (int i = 1; i <= kNodes; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char start;
      (void)!::read(go[0], &start, 1);  // all begin together (at the byte or at end of file)
      int code = 0;
      try {
        SetHomeDirectory("C:\\BBS\\NODE" + std::to_string(i) + "\\");
        // A node of its own: its own open USER.SL2, so its lock is its own.
        CloseUserFile();
        if (!OpenUserFile()) ::_exit(4);
        MutableConfig().currentUserNumber = i;
        UserRecord user;
        ReadUser(user, i);
        if (!OpenTransferResults()) ::_exit(3);
        LogAndCreditTransfers(user);
        CloseTransferResults();
      } catch (const ProgramExit& end) {
        code = 10 + end.code;
      }
      ::_exit(code);
    }
    nodes.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // end of file: go
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string log = Log();
  EXPECT_EQ(CountOf(log, "\r\n"), kNodes * kRecords);
  for (int i = 1; i <= kNodes; ++i) {
    EXPECT_EQ(CountOf(log, "Node " + std::to_string(i) + "\r\n"), kRecords) << i;
    EXPECT_EQ(StoredUser(i).downloadCount(), kRecords) << i;
  }
  // Every line whole: 29 columns of date, time, marker and name, then the caller.
  size_t start = 0;
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = log.substr(start, end - start);
    ASSERT_EQ(line.substr(0, 16), "920315 1432 D/L ") << line;
    ASSERT_EQ(line.find("Node "), 29u) << line;
  }
}

}  // namespace
}  // namespace korvante::transfer_test
