// CLOCK_MONOTONIC, read the one way.
#include "platform/clock.h"

#include <time.h>

namespace korvante {

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowMs() { return NowNs() / 1000000; }

}  // namespace korvante
