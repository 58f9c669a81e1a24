// The BBS's packed dates: year modulo 100, month, day.
#include "bbsdata/dates.h"

#include "platform/platform.h"

namespace korvante {

namespace {

// Days in a common year before the first of each month.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

PackedDate TodayPacked() {
  DosDate today = CurrentPlatform().Date();
  PackedDate date;
  date.year = static_cast<uint8_t>(today.year % 100);
  date.month = today.month;
  date.day = today.day;
  return date;
}

int16_t DayNumber(const PackedDate& date) {
  if (date.year < 87) return 0;
  // A year byte of 100 or more, or a month outside 1-12, is no date the BBS
  // writes; it counts as undated rather than indexing past the table or
  // wrapping the 16-bit result.
  if (date.year > 99 || date.month < 1 || date.month > 12) return 0;
  int y = date.year - 87;
  int m = date.month;
  // (m + 12y + 33) / 48 counts the 29 Februaries from 1988 on that lie
  // before the first of month m.
  int days = kDaysBeforeMonth[m - 1] + 365 * y + date.day + (m + 12 * y + 33) / 48;
  return static_cast<int16_t>(days);
}

int16_t DateDiff(const PackedDate& a, const PackedDate& b) {
  return static_cast<int16_t>(DayNumber(a) - DayNumber(b));
}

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
