// The BBS's 3-byte dates and the day numbers that order them.
#pragma once

#include "bbsdata/layer.h"

#include <cstddef>
#include <cstdint>

namespace korvante {

struct PackedDate {
  uint8_t year = 0;   // year modulo 100
  uint8_t month = 0;  // 1-12
  uint8_t day = 0;    // 1-31
  bool operator==(const PackedDate&) const = default;
};

PackedDate TodayPacked();
// Days since 31 December 1986; 0 for a year byte below 87.
int16_t DayNumber(const PackedDate& date);
// DayNumber(a) - DayNumber(b): positive when a is the later date.
int16_t DateDiff(const PackedDate& a, const PackedDate& b);

PackedDate GetPackedDate(const uint8_t* base, size_t offset);
void PutPackedDate(uint8_t* base, size_t offset, const PackedDate& date);

}  // namespace korvante
