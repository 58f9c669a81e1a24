// The BBS's 3-byte dates and the day numbers that order them.
#pragma once

#include "bbsdata/layer.h"

#include <cstddef>
#include <cstdint>

namespace korvante {

// The BBS's 3-byte date as stored in its files.
struct PackedDate {
  uint8_t year = 0;   // year modulo 100
  uint8_t month = 0;  // 1-12
  uint8_t day = 0;    // 1-31
  bool operator==(const PackedDate&) const = default;
};

// The day number of a date that is no date (month outside 1-12, day 0): it
// ranks below every real date, and differences with it cannot overflow.
inline constexpr int32_t kUndatedDay = -1000000;

// Today's date from DOS, year modulo 100.
PackedDate TodayPacked();
// The full year a year byte stands for: 80-99 are 1980-1999, 0-79 are
// 2000-2079, and 100 or more (a year stored as year - 1900) is 1900 + byte.
int FullYear(uint8_t yearByte);
// A month of 1-12 and a day other than 0.
bool IsDated(const PackedDate& date);
// Days since 31 December 1986 (1 January 1987 is day 1; earlier days are 0
// or negative); kUndatedDay when the date is no date.
int32_t DayNumber(const PackedDate& date);
// DayNumber(a) - DayNumber(b): positive when a is the later date.
int32_t DateDiff(const PackedDate& a, const PackedDate& b);

// The date stored at offset (year, month, day bytes), and its store.
PackedDate GetPackedDate(const uint8_t* base, size_t offset);
void PutPackedDate(uint8_t* base, size_t offset, const PackedDate& date);

}  // namespace korvante
