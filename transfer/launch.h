#pragma once

#include "transfer/layer.h"

#include <cstdint>
#include <string>

#include "bbsdata/user_file.h"

namespace korvante {

// The child's command tail for minutesLeft (MinutesLeft()): with 30 left,
// " /E0 /T 29 /I " followed by the result file's path (TransferResultsPath).
std::string TransferCommandTail(int16_t minutesLeft);
void RunTransfer(UserRecord& user);

}  // namespace korvante
