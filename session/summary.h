// The closing summary: the kilobytes this run exchanged.
#pragma once

#include "session/layer.h"

#include <cstdint>
#include <string>

#include "transfer/run_state.h"

namespace korvante {

std::string FormatThousands(int32_t n);
void ShowSummary(const RunState& run);

}  // namespace korvante
