// Output to a caller whose line stays up but who takes no data: the wait for
// room obeys the session's inactivity and time limits as a wait for a key
// does, and the end that follows sends the caller nothing more.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/sysop_log.h"

#include "terminal/console.h"
#include "terminal/input.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::ExitCodeOf;
using test::TerminalTest;

struct StallCase {
  const char* what;
  int inactivity;   // minutes, 0 = off
  int timeLimit;    // minutes from the logon at 10:00
  int startSecond;  // the stall begins at 10:00:ss
  int endMinute;    // the clock's minute when the session ends
  const char* message;
};

class StalledCallerTest : public TerminalTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  // The sysop's log lines go to a file of the test's.
  void SetUp() override {
    TerminalTest::SetUp();
    logFd_ = ::open((root_ + "/sysop.log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    SetSysopLogFallback(logFd_);
  }
  void TearDown() override {
    SetSysopLogFallback(DefaultSysopLogFallback());
    if (logFd_ >= 0) ::close(logFd_);
    TerminalTest::TearDown();
  }
  std::string SysopLogText() { return test::ReadFileText(root_ + "/sysop.log"); }
  int logFd_ = -1;
};

TEST_P(StalledCallerTest, OutputWaitsUntilALimitThenTheSessionEnds) {
  const StallCase& c = GetParam();
  SetWindow(1, 1, 80, 24);
  MutableConfig().inactivityTimeout = static_cast<uint8_t>(c.inactivity);
  MutableConfig().timeLimit = static_cast<int16_t>(c.timeLimit);
  SetClock(10, 0, c.startSecond);
  Write("Taken before the stall");
  fake().Flush();
  ASSERT_NE(fake().CallerOutput().find("Taken before the stall"), std::string::npos);

  fake().StallCaller(true);
  Write("Never taken");
  EXPECT_EQ(ExitCodeOf([this] { fake().Flush(); }), 0);
  EXPECT_EQ(fake().TimeOfDay().hour, 10);
  EXPECT_EQ(fake().TimeOfDay().minute, c.endMinute);
  EXPECT_TRUE(ShutDownRan());
  EXPECT_TRUE(fake().CallerOutputAbandoned());
  // The end's line is on the node's screen; the caller got none of it.
  EXPECT_EQ(RowTrimmed(3), c.message);
  EXPECT_EQ(fake().CallerOutput().find("Never taken"), std::string::npos);
  EXPECT_EQ(fake().CallerOutput().find(c.message), std::string::npos);
  // The sysop learns why the session ended.
  EXPECT_NE(SysopLogText().find(std::string("the caller took no output for the rest of the "
                                            "session: ") +
                                c.message),
            std::string::npos)
      << SysopLogText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledCallerTest,
    ::testing::Values(
        // Idle minutes are changes of the clock's minute, as at a prompt.
        StallCase{"InactivityLimit", 3, 60, 30, 3,
                  "3 minute(s) of inactivity.  Ending Korvante session."},
        StallCase{"InactivityOffTimeLimitOnly", 0, 5, 0, 4, "Your time limit has been exceeded..."},
        StallCase{"TimeLimitBeforeInactivity", 10, 4, 0, 3,
                  "Your time limit has been exceeded..."}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.what); });

TEST_F(StalledCallerTest, CallerWhoTakesDataIsNeverEnded) {
  MutableConfig().inactivityTimeout = 1;
  Write("All of it");
  EXPECT_EQ(ExitCodeOf([this] { fake().Flush(); }), -1);
  EXPECT_NE(fake().CallerOutput().find("All of it"), std::string::npos);
  EXPECT_FALSE(fake().CallerOutputAbandoned());
}

TEST_F(StalledCallerTest, AStallAtTheEndOfTheSessionStillEnds) {
  // The exit handlers write too (a summary, say): they meet the same stall
  // and the door still ends, once, with its code.
  MutableConfig().inactivityTimeout = 2;
  int handlerRuns = 0;
  InstallExitHandler([&] {
    ++handlerRuns;
    Write("Written while ending");
    fake().Flush();
  });
  fake().StallCaller(true);
  EXPECT_EQ(ExitCodeOf([] { ExitProgram(0); }), 0);
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_TRUE(fake().CallerOutputAbandoned());
}

}  // namespace
}  // namespace korvante
