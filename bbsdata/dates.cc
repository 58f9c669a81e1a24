// The BBS's packed dates: year modulo 100, month, day.
#include "bbsdata/dates.h"

#include "platform/platform.h"

namespace korvante {

namespace {

// Days in a common year before the first of each month.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Leap years from year 1 up to and including `year` (year > 0).
int LeapYearsThrough(int year) { return year / 4 - year / 100 + year / 400; }

}  // namespace

PackedDate TodayPacked() {
  DosDate today = CurrentPlatform().Date();
  PackedDate date;
  date.year = static_cast<uint8_t>(today.year % 100);
  date.month = today.month;
  date.day = today.day;
  return date;
}

int FullYear(uint8_t yearByte) { return yearByte >= 80 ? 1900 + yearByte : 2000 + yearByte; }

bool IsDated(const PackedDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day != 0;
}

int32_t DayNumber(const PackedDate& date) {
  if (!IsDated(date)) return kUndatedDay;
  const int year = FullYear(date.year);
  const int month = date.month;
  // Whole years since 1987, then the 29 Februaries from 1987 on that lie
  // before the first of this month (Gregorian: 2100 has none).
  const int leapDays = LeapYearsThrough(month > 2 ? year : year - 1) - LeapYearsThrough(1986);
  return kDaysBeforeMonth[month - 1] + 365 * (year - 1987) + date.day + leapDays;
}

int32_t DateDiff(const PackedDate& a, const PackedDate& b) { return DayNumber(a) - DayNumber(b); }

PackedDate GetPackedDate(const uint8_t* base, size_t offset) {
  PackedDate date;
  date.year = base[offset];
  date.month = base[offset + 1];
  date.day = base[offset + 2];
  return date;
}

void PutPackedDate(uint8_t* base, size_t offset, const PackedDate& date) {
  base[offset] = date.year;
  base[offset + 1] = date.month;
  base[offset + 2] = date.day;
}

}  // namespace korvante
