// Packed dates: day numbers, differences and today's date.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "bbsdata/dates.h"
#include "platform/fake_platform.h"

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
    ASSERT_EQ(DayNumber(packed), expected) << static_cast<int>(ymd.year()) << "-"
                                           << static_cast<unsigned>(ymd.month()) << "-"
                                           << static_cast<unsigned>(ymd.day());
    ++checked;
  }
  EXPECT_EQ(checked, 4748);
}

TEST(DayNumberTest, KnownDays) {
  struct Case {
    PackedDate date;
    int16_t day;
  } cases[] = {
      {{87, 1, 1}, 1},     {{87, 12, 31}, 365},  {{88, 2, 29}, 425},
      {{88, 3, 1}, 426},   {{92, 7, 4}, 2012},   {{99, 12, 31}, 4748},
  };
  for (const Case& c : cases) EXPECT_EQ(DayNumber(c.date), c.day);
}

TEST(DayNumberTest, YearBytesBelow87AreDayZero) {
  for (int year = 0; year < 87; ++year) {
    EXPECT_EQ(DayNumber({static_cast<uint8_t>(year), 1, 1}), 0) << year;
    EXPECT_EQ(DayNumber({static_cast<uint8_t>(year), 12, 31}), 0) << year;
  }
}

// Bytes the BBS never writes rank as undated instead of reading past the
// month table or wrapping the 16-bit result.
TEST(DayNumberTest, ImpossibleBytesAreDayZero) {
  EXPECT_EQ(DayNumber({92, 0, 5}), 0);
  EXPECT_EQ(DayNumber({92, 13, 5}), 0);
  EXPECT_EQ(DayNumber({92, 255, 5}), 0);
  EXPECT_EQ(DayNumber({100, 1, 1}), 0);
  EXPECT_EQ(DayNumber({255, 12, 31}), 0);
}

TEST(DateDiffTest, SignAndSize) {
  EXPECT_EQ(DateDiff({92, 7, 4}, {92, 7, 4}), 0);
  EXPECT_EQ(DateDiff({88, 3, 1}, {88, 2, 28}), 2);
  EXPECT_EQ(DateDiff({88, 2, 28}, {88, 3, 1}), -2);
  EXPECT_EQ(DateDiff({99, 12, 31}, {87, 1, 1}), 4747);
  // A year-2000 date (byte 0) is older than every date of the 1987-1999 range
  // and equal to every other such date.
  EXPECT_LT(DateDiff({0, 1, 1}, {87, 1, 1}), 0);
  EXPECT_EQ(DateDiff({0, 1, 1}, {86, 12, 31}), 0);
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

TEST(TodayPackedTest, TakesTheSystemDate) {
  FakePlatform platform(std::filesystem::temp_directory_path().string());
  InstallPlatform(&platform);
  platform.SetClock({1992, 7, 4}, {12, 0, 0, 0});
  EXPECT_EQ(TodayPacked(), (PackedDate{92, 7, 4}));
  platform.SetClock({2003, 12, 31}, {23, 59, 0, 0});
  EXPECT_EQ(TodayPacked(), (PackedDate{3, 12, 31}));
  InstallPlatform(nullptr);
}

}  // namespace
}  // namespace korvante
