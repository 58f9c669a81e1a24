// Packed dates: day numbers, differences and today's date.
#include <gtest/gtest.h>

#include <chrono>

#include "bbsdata/dates.h"
#include "tests/bbsdata/core_fixture.h"

namespace korvante {
namespace {

// Day numbers against the calendar of the standard library, for every day
// the numbering is meant to cover.
TEST(DayNumberTest, AgreesWithCalendarFrom1987To1999) {
  using namespace std::chrono;
  const sys_days epoch = sys_days{year{1986} / December / 31};
  int checked = 0;
  for (sys_days d = sys_days{year{1987} / January / 1}; d <= sys_days{year{1999} / December / 31};
       d += days{1}) {
    year_month_day ymd{d};
    PackedDate packed{static_cast<uint8_t>(static_cast<int>(ymd.year()) % 100),
                      static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
                      static_cast<uint8_t>(static_cast<unsigned>(ymd.day()))};
    int expected = (d - epoch).count();
    ASSERT_EQ(DayNumber(packed), expected)
        << static_cast<int>(ymd.year()) << "-" << static_cast<unsigned>(ymd.month()) << "-"
        << static_cast<unsigned>(ymd.day());
    ++checked;
  }
  EXPECT_EQ(checked, 4748);
}

TEST(DayNumberTest, KnownDays) {
  struct Case {
    PackedDate date;
    int32_t day;
  } cases[] = {
      {{87, 1, 1}, 1},   {{87, 12, 31}, 365}, {{88, 2, 29}, 425},
      {{88, 3, 1}, 426}, {{92, 7, 4}, 2012},  {{99, 12, 31}, 4748},
      {{0, 1, 1}, 4749}, {{86, 12, 31}, 0},   {{80, 1, 1}, -2556},
  };
  for (const Case& c : cases) EXPECT_EQ(DayNumber(c.date), c.day);
}

// The century window against the standard library's calendar: every day of
// 1980-2079 through its two-digit year byte, and 2080-2155 through the bytes
// 180-255 of software that stored year - 1900.
TEST(DayNumberTest, CenturyWindowAgreesWithTheCalendar) {
  using namespace std::chrono;
  const sys_days epoch = sys_days{year{1986} / December / 31};
  int32_t previous = DayNumber({80, 1, 1}) - 1;
  for (sys_days d = sys_days{year{1980} / January / 1}; d <= sys_days{year{2155} / December / 31};
       d += days{1}) {
    year_month_day ymd{d};
    int full = static_cast<int>(ymd.year());
    uint8_t yearByte = static_cast<uint8_t>(full < 2080 ? full % 100 : full - 1900);
    PackedDate packed{yearByte, static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
                      static_cast<uint8_t>(static_cast<unsigned>(ymd.day()))};
    int32_t day = DayNumber(packed);
    ASSERT_EQ(day, (d - epoch).count()) << full << "-" << static_cast<unsigned>(ymd.month());
    ASSERT_EQ(day, previous + 1);  // no gap or overflow anywhere
    previous = day;
  }
  EXPECT_EQ(FullYear(79), 2079);
  EXPECT_EQ(FullYear(80), 1980);
  EXPECT_EQ(FullYear(100), 2000);
  EXPECT_EQ(FullYear(255), 2155);
}

// Bytes that are no date rank below every date, whatever their year byte.
TEST(DayNumberTest, ImpossibleDatesRankBelowEveryDate) {
  const PackedDate undated[] = {{92, 0, 5}, {92, 13, 5}, {92, 255, 5}, {26, 3, 0}, {0, 0, 0}};
  for (const PackedDate& d : undated) {
    EXPECT_FALSE(IsDated(d));
    EXPECT_EQ(DayNumber(d), kUndatedDay);
    EXPECT_LT(DateDiff(d, {80, 1, 1}), 0);
    EXPECT_GT(DateDiff({255, 12, 31}, d), 0);
  }
  EXPECT_TRUE(IsDated({0, 1, 1}));
  EXPECT_TRUE(IsDated({255, 12, 31}));
}

TEST(DateDiffTest, SignAndSize) {
  EXPECT_EQ(DateDiff({92, 7, 4}, {92, 7, 4}), 0);
  EXPECT_EQ(DateDiff({88, 3, 1}, {88, 2, 28}), 2);
  EXPECT_EQ(DateDiff({88, 2, 28}, {88, 3, 1}), -2);
  EXPECT_EQ(DateDiff({99, 12, 31}, {87, 1, 1}), 4747);
  // Across the century: 2000 follows 1999, 2026 is later than every 1990s day.
  EXPECT_EQ(DateDiff({0, 1, 1}, {99, 12, 31}), 1);
  EXPECT_EQ(DateDiff({26, 12, 23}, {26, 12, 22}), 1);
  EXPECT_GT(DateDiff({26, 1, 1}, {99, 12, 31}), 0);
  EXPECT_LT(DateDiff({85, 1, 1}, {87, 1, 1}), 0);
  // The widest span: no 16-bit wrap.
  EXPECT_EQ(DateDiff({255, 12, 31}, {80, 1, 1}), 64282);
}

TEST(PackedDateTest, GetAndPutAtOffset) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PutPackedDate(bytes, 3, {92, 7, 4});
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 92);
  EXPECT_EQ(bytes[4], 7);
  EXPECT_EQ(bytes[5], 4);
  EXPECT_EQ(bytes[6], 7);
  EXPECT_EQ(GetPackedDate(bytes, 3), (PackedDate{92, 7, 4}));
  EXPECT_EQ(GetPackedDate(bytes, 0), (PackedDate{1, 2, 3}));
}

using TodayPackedTest = coretest::CoreTest;

TEST_F(TodayPackedTest, TakesTheSystemDate) {
  fake().SetClock({1992, 7, 4}, {12, 0, 0, 0});
  EXPECT_EQ(TodayPacked(), (PackedDate{92, 7, 4}));
  fake().SetClock({2003, 12, 31}, {23, 59, 0, 0});
  EXPECT_EQ(TodayPacked(), (PackedDate{3, 12, 31}));
}

}  // namespace
}  // namespace korvante
