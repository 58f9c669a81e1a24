#pragma once

#include <cstdint>
#include <string>

namespace korvante {

// " /E0 /T 29 /I " followed by the result file's path.
std::string TransferCommandTail(int16_t minutesLeft);
void RunTransfer();

}  // namespace korvante
