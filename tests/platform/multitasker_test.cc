// Multitasker detection, time-slice release, DelayTicks on the three clocks
// and the midnight date step, all on the fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

// Runs the multitasker and delay code against a fake platform and judges it by what the fake
// recorded. SetUp installs the fake, sets its clock and runs DetectMultitasker, because the
// detected multitasker and the delay method are state shared by the whole process. Tests then set
// the fake's answers or clock and call the code. Idle ticks give the length of a wait,
// multitaskerCalls the slices given up and datesSet the date changes. Three parameterised suites
// derive from the fixture and add tables of cases.
class MultitaskerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<FakePlatform>(root_);
    InstallPlatform(fake_.get());
    ResetExitHandlers();
    fake_->SetClock(DosDate{1992, 7, 4}, DosTime{10, 0, 0, 0});
    DetectMultitasker();
  }
  void TearDown() override {
    ResetExitHandlers();
    InstallPlatform(nullptr);
  }
  FakePlatform& fake() { return *fake_; }

  test::TempDir dir_;
  // Must stay below dir_, whose path it reads while the members are being initialised.
  std::string root_ = dir_.path();
  std::unique_ptr<FakePlatform> fake_;

  // The multitasker's own calls, without the probes.
  std::vector<std::string> SliceCalls() const {
    std::vector<std::string> calls;
    for (const std::string& c : fake_->multitaskerCalls) {
      if (c == "EE01" || c == "INT15" || c == "EA") calls.push_back(c);
    }
    return calls;
  }
  // Measures a wait by the ticks the fake spent idle, so a call that returns at once measures 0.
  uint32_t TimeDelayed(int16_t n) {
    uint32_t before = fake().idleTicks();
    DelayTicks(n);
    return fake().idleTicks() - before;
  }
};

struct DetectCase {
  const char* name;
  uint8_t doubleDos;
  // FFh is the answer when DESQview is absent. Both 02h and 0 count as present in these tests.
  uint8_t desqview;
  Multitasker expected;
  std::vector<std::string> startCalls;  // EA only in the invisible partition
  std::vector<std::string> sliceCalls;
};

class DetectTest : public MultitaskerTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTest, DetectsAndReleasesTheSlice) {
  const DetectCase& c = GetParam();
  fake().doubleDosAnswer = c.doubleDos;
  fake().desqviewAnswer = c.desqview;
  // Drops the calls made by the detection in SetUp, so that the list holds this detection alone.
  fake().multitaskerCalls.clear();
  // A value other than 0, so that the check for 0 below proves detection resets it.
  SetDelayMethod(2);
  DetectMultitasker();
  EXPECT_EQ(CurrentMultitasker(), c.expected);
  EXPECT_EQ(DelayMethod(), 0) << "detection starts with the BIOS timer";
  EXPECT_EQ(SliceCalls(), c.startCalls);

  fake().multitaskerCalls.clear();
  uint32_t before = fake().idleTicks();
  GiveUpTimeSlice();
  EXPECT_EQ(SliceCalls(), c.sliceCalls);
  // Giving up the slice returns at once: the waits sleep themselves, and
  // only the key wait looks at the caller's input.
  EXPECT_EQ(fake().idleTicks(), before);
}

// In the last case both multitaskers answer, and the single EE01 shows that DoubleDOS wins and
// INT15 is not called as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTest,
    ::testing::Values(
        DetectCase{"None", 0, 0xFF, Multitasker::kNone, {}, {}},
        DetectCase{"DoubleDosVisible", 1, 0xFF, Multitasker::kDoubleDos, {}, {"EE01"}},
        DetectCase{"DoubleDosInvisible", 2, 0xFF, Multitasker::kDoubleDos, {"EA"}, {"EE01"}},
        DetectCase{"Desqview", 0, 0x02, Multitasker::kDesqview, {}, {"INT15"}},
        DetectCase{"BothPreferDoubleDos", 1, 0x02, Multitasker::kDoubleDos, {}, {"EE01"}}),
    test::NameOfCase());

TEST_F(MultitaskerTest, EveryWaitPassGivesUpASlice) {
  fake().desqviewAnswer = 0;
  DetectMultitasker();
  fake().multitaskerCalls.clear();
  DelayTicks(9);
  // The loop below would pass on an empty list, so this check has to come first.
  EXPECT_FALSE(SliceCalls().empty());
  for (const std::string& c : SliceCalls()) EXPECT_EQ(c, "INT15");
}

struct DelayCase {
  const char* name;
  uint8_t method;
  int16_t n;
  // The lower bound is n itself for the positive waits that do wait; the upper one leaves room for
  // the first edge, as in 9 to 11 ticks for n = 9.
  uint32_t minTicks;
  uint32_t maxTicks;
};

class DelayTest : public MultitaskerTest, public ::testing::WithParamInterface<DelayCase> {};

// Method 0 waits on the BIOS timer, 1 on the DOS time of day and 2 on the tick byte; 3 and 200
// must not idle at all. The 600-tick case makes the byte wrap twice, since 600 is 2 * 256 + 88.
TEST_P(DelayTest, WaitsAsLongAsTheClockSays) {
  const DelayCase& c = GetParam();
  SetDelayMethod(c.method);
  uint32_t waited = TimeDelayed(c.n);
  EXPECT_GE(waited, c.minTicks);
  EXPECT_LE(waited, c.maxTicks);
}

// The count starts at the next clock edge, at most a tick away.
INSTANTIATE_TEST_SUITE_P(Cases, DelayTest,
                         ::testing::Values(DelayCase{"BiosTimerNine", 0, 9, 9, 11},
                                           DelayCase{"BiosTimerThirtyThree", 0, 33, 33, 35},
                                           // 9 ticks are 49 hundredths; 49 hundredths need 9 ticks.
                                           DelayCase{"DosTimeNine", 1, 9, 9, 11},
                                           DelayCase{"DosTimeTwoSeconds", 1, 36, 36, 39},
                                           DelayCase{"TickByteNine", 2, 9, 9, 11},
                                           DelayCase{"TickByteLongerThanItsWrap", 2, 600, 600, 603},
                                           DelayCase{"ZeroReturnsAfterTheEdge", 0, 0, 1, 2},
                                           DelayCase{"NegativeReturnsAfterTheEdge", 0, -5, 1, 2},
                                           DelayCase{"MethodThreeDoesNotWait", 3, 9, 0, 0},
                                           DelayCase{"MethodTwoHundredDoesNotWait", 200, 33, 0, 0}),
                         test::NameOfCase());

TEST_F(MultitaskerTest, DosTimeWaitMeasuresHundredths) {
  SetDelayMethod(1);
  fake().SetClock(DosDate{1992, 7, 4}, DosTime{10, 0, 0, 0});
  DosTime start = fake().TimeOfDay();
  DelayTicks(9);
  DosTime end = fake().TimeOfDay();
  // Minutes can be left out because the clock starts at 10:00:00.00 and the wait lasts about half
  // a second. An end at 10:00:00.55 gives 55. The 12 hundredths of slack are a little over two
  // ticks of about 5.5 each.
  int elapsed = (end.second - start.second) * 100 + end.hundredths - start.hundredths;
  EXPECT_GE(elapsed, 49);
  EXPECT_LE(elapsed, 49 + 12);
}

TEST_F(MultitaskerTest, BiosTimerWrapOfTheLowWordCountsOneTick) {
  SetDelayMethod(0);
  // 65533 ticks after midnight: the low 16 bits wrap during the wait.
  fake().SetClock(DosDate{1992, 7, 4}, DosTime{0, 0, 0, 0});
  fake().AdvanceTicks(65533);
  // Confirms the starting point: the low word reaches 0 three ticks later, so a wait of 6 has to
  // cross the wrap.
  ASSERT_EQ(fake().ReadTimer().ticks & 0xFFFF, 65533u);
  uint32_t waited = TimeDelayed(6);
  EXPECT_GE(waited, 6u);
  EXPECT_LE(waited, 8u);
}

struct DateCase {
  DosDate today;
  DosDate tomorrow;
};

class AdvanceDateTest : public MultitaskerTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(AdvanceDateTest, StepsOneDay) {
  const DateCase& c = GetParam();
  fake().SetClock(c.today, DosTime{23, 59, 59, 0});
  // Leaves just the date that AdvanceDate sets to be counted.
  fake().datesSet.clear();
  AdvanceDate();
  ASSERT_EQ(fake().datesSet.size(), 1u);
  const DosDate& set = fake().datesSet[0];
  EXPECT_EQ(set.year, c.tomorrow.year);
  EXPECT_EQ(set.month, c.tomorrow.month);
  EXPECT_EQ(set.day, c.tomorrow.day);
}

// Covers 28 February in a leap and in a common year, the leap day itself, the year's end, the end
// of a 30-day month and a plain day.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvanceDateTest,
    ::testing::Values(DateCase{{1992, 2, 28}, {1992, 2, 29}}, DateCase{{1991, 2, 28}, {1991, 3, 1}},
                      DateCase{{1992, 2, 29}, {1992, 3, 1}}, DateCase{{1991, 12, 31}, {1992, 1, 1}},
                      DateCase{{1992, 4, 30}, {1992, 5, 1}}, DateCase{{1992, 7, 4}, {1992, 7, 5}}),
    [](const auto& info) {
      const DosDate& d = info.param.today;
      // Test names must be unique and free of punctuation: 28 February 1992 becomes From19920228.
      return "From" + std::to_string(d.year * 10000 + d.month * 100 + d.day);
    });

TEST_F(MultitaskerTest, MidnightFlagStepsTheDateDuringABiosTimerWait) {
  SetDelayMethod(0);
  fake().SetClock(DosDate{1992, 2, 28}, DosTime{12, 0, 0, 0});
  fake().datesSet.clear();
  fake().RaiseMidnightFlag();
  DelayTicks(3);
  // One entry means the flag steps the date once, however many passes the wait makes.
  ASSERT_EQ(fake().datesSet.size(), 1u);
  // 1992 is a leap year, so the 28th steps to the 29th and the month stays 2.
  EXPECT_EQ(fake().datesSet[0].month, 3 - 1);
  EXPECT_EQ(fake().datesSet[0].day, 29);
}

TEST_F(MultitaskerTest, OtherClocksLeaveTheMidnightFlagAlone) {
  SetDelayMethod(2);
  fake().datesSet.clear();
  fake().RaiseMidnightFlag();
  DelayTicks(3);
  EXPECT_TRUE(fake().datesSet.empty());
}

// A platform whose clocks never move: a wait must still end.
class FrozenClockPlatform : public FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  // One fixed clock for each delay method, so no edge arrives whichever method is chosen.
  TimerReading ReadTimer() override { return TimerReading{1000, false}; }
  uint8_t TickByte() override { return 7; }
  DosTime TimeOfDay() override { return DosTime{10, 0, 0, 50}; }
};

TEST_F(MultitaskerTest, StoppedClockDoesNotHoldAWait) {
  FrozenClockPlatform frozen(root_);
  InstallPlatform(&frozen);
  for (uint8_t method : {0, 1, 2}) {
    SetDelayMethod(method);
    uint32_t before = frozen.idleTicks();
    DelayTicks(9);
    // Getting here shows that the wait ended; the higher idle count shows that it did idle before
    // giving up.
    EXPECT_GT(frozen.idleTicks(), before) << int{method};
  }
  // frozen is destroyed when this body ends, before TearDown runs, so the installed pointer must
  // go back to fake_ first.
  InstallPlatform(fake_.get());
}

TEST_F(MultitaskerTest, TicksElapsedAcrossMidnight) {
  EXPECT_EQ(TicksElapsed(100, 130), 30u);
  // A day has 1573040 BIOS ticks: 10 are left before midnight and 5 follow it, which makes 15.
  EXPECT_EQ(TicksElapsed(1573030, 5), 15u);
}

}  // namespace
}  // namespace korvante
