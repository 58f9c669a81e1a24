// The caller's minutes, the waits for a key and their two ends, the
// ENTER pause and the abort test.
#include "terminal/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "terminal/console.h"
#include "tests/support/param_names.h"
#include "tests/terminal/terminal_fixture.h"

namespace korvante {
namespace {

using test::ExitCodeOf;
using test::TerminalTest;

class InputTest : public TerminalTest {
 protected:
  // The work window below which the status line lives, as in a session.
  void SetUp() override {
    TerminalTest::SetUp();
    SetWindow(1, 1, 80, 24);
  }
  // Every line of the work window joined, trailing blanks dropped.
  std::string WindowText() {
    std::string text;
    for (int row = 1; row <= 24; ++row) text += RowTrimmed(row) + "\n";
    return text;
  }
};

TEST_F(InputTest, MinutesLeftFromLogonTime) {
  struct Case {
    int logonHour, logonMinute, limit, hour, minute, second;
    int left;
  } cases[] = {
      {10, 0, 60, 10, 0, 59, 60},  // seconds do not count
      {10, 0, 60, 10, 59, 0, 1},
      {10, 0, 60, 11, 5, 0, -5},   // over the limit
      {23, 50, 30, 0, 10, 0, 10},  // past midnight
      {9, 30, 90, 10, 15, 0, 45},
      {10, 30, 32767, 10, 0, 0, 32767},  // clock behind the logon: no overflow
  };
  for (const Case& c : cases) {
    MutableConfig().logonHour = static_cast<uint8_t>(c.logonHour);
    MutableConfig().logonMinute = static_cast<uint8_t>(c.logonMinute);
    MutableConfig().timeLimit = static_cast<int16_t>(c.limit);
    SetClock(c.hour, c.minute, c.second);
    EXPECT_EQ(MinutesLeft(), c.left) << c.hour << ":" << c.minute;
  }
}

TEST_F(InputTest, InactivityEndsAtTheFirstChangeOfTheMinute) {
  MutableConfig().inactivityTimeout = 1;
  SetClock(10, 5, 59);
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), 0);
  DosTime now = fake().TimeOfDay();
  EXPECT_EQ(now.hour, 10);
  EXPECT_EQ(now.minute, 6);
  EXPECT_EQ(now.second, 0);
  EXPECT_TRUE(ShutDownRan());
  EXPECT_NE(WindowText().find("\n\n1 minute(s) of inactivity.  Ending Korvante session.\n"),
            std::string::npos)
      << WindowText();
}

TEST_F(InputTest, InactivityMessageIsInTheAlertColourAfterAnEmptyLine) {
  MutableConfig().inactivityTimeout = 1;
  Write("Prompt: ");
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(true); }), 0);
  EXPECT_EQ(RowTrimmed(1), "Prompt:");
  EXPECT_EQ(RowTrimmed(2), "");
  EXPECT_EQ(RowTrimmed(3), "1 minute(s) of inactivity.  Ending Korvante session.");
  EXPECT_EQ(At(3, 1).attr, test::kAlert);
}

TEST_F(InputTest, InactivityCountsAcrossTheHour) {
  MutableConfig().logonHour = 9;
  MutableConfig().timeLimit = 300;
  MutableConfig().inactivityTimeout = 4;
  SetClock(10, 58, 30);
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), 0);
  DosTime now = fake().TimeOfDay();
  EXPECT_EQ(now.hour, 11);
  EXPECT_EQ(now.minute, 2);
  EXPECT_EQ(now.second, 0);
  EXPECT_NE(WindowText().find("4 minute(s) of inactivity."), std::string::npos);
}

TEST_F(InputTest, InactivityLimitOfSixtyNeverEndsAWait) {
  MutableConfig().inactivityTimeout = 60;
  MutableConfig().timeLimit = 200;
  // Ninety minutes later a key arrives; the wait was still going.
  fake().TypeAfterTicks(static_cast<uint32_t>(90 * 60 * kTicksPerSecond), "x");
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(true); }), -1);
  EXPECT_FALSE(ShutDownRan());
  EXPECT_GE(fake().TimeOfDay().hour, 11);
}

TEST_F(InputTest, InactivityZeroLeavesOnlyTheTimeLimit) {
  MutableConfig().inactivityTimeout = 0;
  MutableConfig().timeLimit = 10;
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), 0);
  EXPECT_NE(WindowText().find("Your time limit has been exceeded..."), std::string::npos);
  // 10:09 leaves one minute: the end comes at that minute's first pass.
  EXPECT_EQ(fake().TimeOfDay().minute, 9);
  EXPECT_EQ(fake().TimeOfDay().second, 0);
}

// Every pass of the key wait hands the slice to the multitasker and sleeps
// until input or a tick: the key typed after 5 ticks ends it after about 5
// passes, neither at once nor spinning.
TEST_F(InputTest, KeyWaitGivesUpASliceAndSleepsEveryPass) {
  fake().desqviewAnswer = 0;
  DetectMultitasker();
  fake().multitaskerCalls.clear();
  fake().TypeAfterTicks(5, "x");
  const uint32_t before = fake().idleTicks();
  WaitForKey(true);
  const uint32_t slept = fake().idleTicks() - before;
  EXPECT_GE(slept, 5u);
  EXPECT_LE(slept, 6u);
  const auto slices =
      std::count(fake().multitaskerCalls.begin(), fake().multitaskerCalls.end(), "INT15");
  EXPECT_EQ(slices, static_cast<long>(slept));
}

TEST_F(InputTest, OneMinuteLeftEndsAtTheFirstPass) {
  MutableConfig().timeLimit = 1;
  uint32_t before = fake().idleTicks();
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), 0);
  EXPECT_LE(fake().idleTicks() - before, 1u);
  EXPECT_TRUE(ShutDownRan());
  EXPECT_NE(WindowText().find("\n\nYour time limit has been exceeded...\n"), std::string::npos);
}

TEST_F(InputTest, TwoMinutesLeftGoesOnWaiting) {
  MutableConfig().timeLimit = 2;
  fake().TypeAfterTicks(100, "k");
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), -1);
  EXPECT_TRUE(KeyWaiting());  // not consumed
  EXPECT_EQ(ReadKeyChar(), 'k');
}

TEST_F(InputTest, WaitingKeyIsTakenBeforeTheChecks) {
  MutableConfig().timeLimit = 1;  // the time check alone would end the door
  fake().Type("z");
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(true); }), -1);
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(InputTest, EachWaitStartsItsOwnInactivityCount) {
  MutableConfig().inactivityTimeout = 2;
  SetClock(10, 0, 30);
  fake().TypeAfterTicks(static_cast<uint32_t>(80 * kTicksPerSecond), "a");  // 10:01:50
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(true); }), -1);
  // Counted from the first wait, 10:02 would already be two idle minutes.
  fake().TypeAfterTicks(static_cast<uint32_t>(60 * kTicksPerSecond), "b");  // 10:02:50
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(true); }), -1);
  EXPECT_FALSE(ShutDownRan());
}

TEST_F(InputTest, WaitRefreshesTheTimeUsedField) {
  WriteDirect(std::string(80, '#'), 25, 1, 0x1E);
  SetClock(10, 7, 0);
  fake().TypeAfterTicks(5, "x");
  WaitForKey(true);
  EXPECT_EQ(Row(25).substr(56, 4), "   7");
  EXPECT_EQ(Row(25).substr(52, 4), "####");
  EXPECT_EQ(Row(25).substr(60, 4), "####");
  EXPECT_EQ(At(25, 57).attr, 0x1E);
  EXPECT_EQ(At(25, 60).attr, 0x1E);
}

TEST_F(InputTest, ConsumedExtendedKeyLeavesNoScanCodeBehind) {
  MutableConfig().inactivityTimeout = 1;
  fake().PushKey(KeyPress{0, 0x3B});  // F1
  WaitForKey(true);
  EXPECT_FALSE(KeyWaiting());
  // The next wait does not return at once on a scan code: it waits for a
  // real key, with its checks, and so ends by inactivity.
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), 0);
  EXPECT_TRUE(ShutDownRan());
}

TEST_F(InputTest, StaleScanCodeDoesNotEndAWait) {
  MutableConfig().inactivityTimeout = 1;
  fake().PushKey(KeyPress{0, 0x48});
  EXPECT_EQ(ReadKeyChar(), 0);  // a reader elsewhere left the scan code pending
  EXPECT_EQ(ExitCodeOf([] { WaitForKey(false); }), 0);
}

TEST_F(InputTest, PressEnterPromptAndAnyKeyContinues) {
  const KeyPress keys[] = {{'\r', 0x1C}, {27, 0x01}, {0, 0x48}, {'x', 0x2D}};
  for (const KeyPress& key : keys) {
    InitConsole();
    SetWindow(1, 1, 80, 24);
    ClearWindow();
    Write("text");
    fake().PushKey(key);
    EXPECT_EQ(ExitCodeOf([] { PressEnter(); }), -1);
    EXPECT_EQ(RowTrimmed(1), "text");
    EXPECT_EQ(RowTrimmed(2), "Press [ENTER]:");
    EXPECT_EQ(At(2, 1).attr, test::kNormal);
    EXPECT_EQ(At(2, 8).attr, test::kHighlight);
    EXPECT_EQ(At(2, 12).attr, test::kHighlight);
    EXPECT_EQ(At(2, 13).attr, test::kNormal);
    EXPECT_EQ(TextAttribute(), test::kNormal);
    EXPECT_FALSE(KeyWaiting()) << int(key.ch);
  }
}

TEST_F(InputTest, CheckAbort) {
  struct Case {
    KeyPress key;
    bool abort;
  } cases[] = {
      {{' ', 0x39}, true},   {{3, 0x2E}, true},  {{'q', 0x10}, false},
      {{'\r', 0x1C}, false}, {{0, 0x20}, false},  // Alt-D: its scan code is a blank
  };
  for (const Case& c : cases) {
    InitConsole();
    ClearWindow();
    fake().PushKey(c.key);
    EXPECT_EQ(CheckAbort(), c.abort) << int(c.key.ch);
    EXPECT_FALSE(KeyWaiting()) << "the key is consumed";
    EXPECT_EQ(RowTrimmed(1), c.abort ? "^C" : "");
    if (c.abort) {
      EXPECT_EQ(At(1, 1).attr, test::kAlert);
      EXPECT_EQ(CursorRow(), 2);
    }
  }
}

TEST_F(InputTest, CheckAbortDoesNotWait) {
  uint32_t before = fake().idleTicks();
  EXPECT_FALSE(CheckAbort());
  EXPECT_EQ(fake().idleTicks(), before);
}

// ---- what a child program's caller still sends after its run

struct NoiseCase {
  const char* name;
  uint32_t noiseEvery;  // a ZMODEM header every this many ticks (0: none)
  uint32_t noiseUntil;  // the last one at about this tick
  uint32_t returnsAt;   // the discard's end, in ticks from its start
};

class DiscardTest : public InputTest, public testing::WithParamInterface<NoiseCase> {};

// Every byte of the caller's program goes, however long it keeps coming
// within the bound; the discard ends once the line has been quiet or the
// bound is reached, and a key typed after that is read as a key.
TEST_P(DiscardTest, NoiseGoesAndTheKeyAfterItStays) {
  const NoiseCase& c = GetParam();
  for (uint32_t t = c.noiseEvery; c.noiseEvery != 0 && t <= c.noiseUntil; t += c.noiseEvery) {
    fake().TypeAfterTicks(t,
                          "**\x18"
                          "B0900000000a87c\r\x8a\x11\x18\x18\x18\x18\x18\b\b");
  }
  const uint32_t before = fake().idleTicks();
  DiscardUntilLineQuiet();
  const uint32_t took = fake().idleTicks() - before;
  EXPECT_GE(took, c.returnsAt);
  EXPECT_LE(took, c.returnsAt + 1);
  if (c.noiseUntil > took) return;  // cut at the bound: the rest is not looked at
  EXPECT_FALSE(KeyWaiting()) << "a byte of the caller's program was left as a key";
  fake().TypeAfterTicks(2, "k");
  WaitForKey(false);
  EXPECT_EQ(ReadKeyChar(), 'k');
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscardTest,
                         testing::Values(
                             // A quiet line costs the quiet time only.
                             NoiseCase{"quiet line", 0, 0, kLineQuietTicks},
                             // Headers a second apart and less keep it going.
                             NoiseCase{"headers for three seconds", 9, 54, 54 + kLineQuietTicks},
                             NoiseCase{"a header every tick", 1, 40, 40 + kLineQuietTicks},
                             // A program that never stops sending is cut at the bound.
                             NoiseCase{"noise past the bound", 5, 400, kLineDiscardTicks}),
                         [](const testing::TestParamInfo<NoiseCase>& info) {
                           return test::CaseName(info.param.name);
                         });

// Keys the caller typed before the child ran are the caller's: they survive
// the discard, in their order, ahead of anything typed later.
TEST_F(InputTest, TypeAheadHeldBeforeTheChildSurvivesTheDiscard) {
  fake().Type("ab");
  HoldTypeAhead();
  fake().TypeAfterTicks(3,
                        "**\x18"
                        "B0100000023be50\r\x8a\x11");
  DiscardUntilLineQuiet();
  fake().Type("c");
  EXPECT_EQ(ReadKeyChar(), 'a');
  EXPECT_EQ(ReadKeyChar(), 'b');
  EXPECT_EQ(ReadKeyChar(), 'c');
  EXPECT_FALSE(KeyWaiting());
}

// A lost line ends the discard at once; the next wait acts on it.
TEST_F(InputTest, DiscardOnALostLineReturnsAtOnce) {
  fake().HangUp();
  const uint32_t before = fake().idleTicks();
  DiscardUntilLineQuiet();
  EXPECT_LE(fake().idleTicks() - before, 1u);
}

}  // namespace
}  // namespace korvante
