// Start-up of every module of the door, in the one order the door and every
// test fixture above the data layer use.
#pragma once

#include "terminal/layer.h"

namespace korvante {

// The console, then the data layer's modules (InitDataModules), then the
// command menu. Exit handlers installed before are kept.
void InitModules();

}  // namespace korvante
