// One transfer: the upload area, BIMODEM.CFG, the transfer program's run
// and its results.
#pragma once

#include "transfer/layer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/user_file.h"

namespace korvante {

// The pause after the transfer program's run, in clock ticks, before the
// door's own output and the discard of what the caller's program still sends.
inline constexpr int16_t kAfterTransferTicks = 33;

// The child's arguments for minutesLeft (MinutesLeft()): with 30 left, /E0,
// /T, 29, /I and the result file's path (TransferResultsPath), which stays
// one argument whatever blanks it holds.
std::vector<std::string> TransferArguments(int16_t minutesLeft);
// Their DOS command tail, " /E0 /T 29 /I " and the path.
std::string TransferCommandTail(int16_t minutesLeft);
// Begin: the area prompt, BIMODEM.CFG, the transfer program's run and its
// results credited to user. Ends the door when the program cannot be started
// (exit code 1) or BIMODEM.CFG fails; its prompts may end the session.
void RunTransfer(UserRecord& user);

}  // namespace korvante
