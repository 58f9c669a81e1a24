// The door's one loop: the menu of Begin, New, Help and Quit.
#pragma once

#include "session/layer.h"

#include "transfer/run_state.h"

namespace korvante {

// Runs until Quit, then shows the summary; sets the run totals to 0 first.
void RunMainMenu(RunState& run);

}  // namespace korvante
