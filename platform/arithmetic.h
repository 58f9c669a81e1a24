// Arithmetic helpers for every layer.
#pragma once

#include "platform/layer.h"

#include <climits>
#include <cstdint>

namespace korvante {

// Counts, kilobytes and run totals stop at the 32-bit limits instead of
// wrapping to negative.
inline int32_t SaturatingAdd(int32_t a, int32_t b) {
  int64_t sum = int64_t{a} + b;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(sum);
}

}  // namespace korvante
