// The credit pass over the result file: one BBS log line per completed file,
// and the caller's counts and kilobytes credited in USER.SL2 and the run
// totals.
#pragma once

#include "transfer/layer.h"

#include <string>

#include "bbsdata/user_file.h"
#include "formats/result_file.h"

namespace korvante {

// The BBS log line for a completed record, without its line end.
std::string TransferLogLine(const TransferResult& result, const std::string& userName);

// Logs and credits every completed file of the open result file to user
// (and to the run totals); ends the door on a result-file read error. A BBS
// log that cannot be written is reported once and never stops the credits.
void LogAndCreditTransfers(UserRecord& user);

}  // namespace korvante
