// The closing summary: the kilobytes this run exchanged.
#pragma once

#include "session/layer.h"

#include <cstdint>
#include <string>

#include "transfer/run_state.h"

namespace korvante {

// n in decimal with a comma between groups of three digits (-1,234,567).
std::string FormatThousands(int32_t n);
// The closing screen at Quit: the run's kilobytes each way and exchanged.
void ShowSummary(const RunState& run);

}  // namespace korvante
