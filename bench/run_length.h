// How long each benchmark runs: its full measurement, or, with
// KORVANTE_BENCH_SHORT set (bench/run --short, the test command), a single
// iteration, so that a broken benchmark shows in every test run at little
// cost. The figures of a short run are not measurements.
#pragma once

#include <stdlib.h>

namespace korvante::bench {

inline bool ShortRun() {
  const char* value = ::getenv("KORVANTE_BENCH_SHORT");
  return value != nullptr && *value != '\0' && *value != '0';
}

// n iterations, or one in a short run.
inline int Iterations(int n) { return ShortRun() ? 1 : n; }

// At least `seconds` of iterations, or (a time any first iteration passes)
// one in a short run.
inline double MinSeconds(double seconds) { return ShortRun() ? 1e-9 : seconds; }

}  // namespace korvante::bench
