// Start-up of the data layer's modules, for the door and for tests of this
// layer (which cannot reach the console's InitModules above it).
#pragma once

#include "bbsdata/layer.h"

namespace korvante {

// Multitasker detection, the shared-file layer, the configuration, the user
// file and the file directories (both install their exit handlers) and the
// resident BBS interface, in that order.
void InitDataModules();

}  // namespace korvante
