// The host's monotonic clock: the one clock every timeout, deadline and
// elapsed time of the programs is measured on (never the wall clock, which
// the sysop may set back).
#pragma once

#include "platform/layer.h"

#include <cstdint>

namespace korvante {

// Milliseconds and nanoseconds since some fixed point of this boot.
int64_t NowMs();
int64_t NowNs();

}  // namespace korvante
