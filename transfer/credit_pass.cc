// The credit pass: the BBS log lines of a transfer and the caller's credits.
#include "transfer/credit_pass.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "bbsdata/config.h"
#include "bbsdata/user_file.h"
#include "platform/line_file.h"
#include "platform/sysop_log.h"
#include "platform/text.h"
#include "terminal/console.h"
#include "formats/result_file.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

// Always two digits, so the log keeps its columns even for a date or time
// from the remote side that no clock can show.
std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// Kilobytes of a byte sum: anything between 1 and 1023 bytes counts as one.
int32_t Kilobytes(int64_t bytes) {
  if (bytes > 0 && bytes < 1024) bytes = 1024;
  return static_cast<int32_t>(std::min<int64_t>(bytes / 1024, INT32_MAX));
}

// Said once per transfer, where the sysop looks when there is a sysop's log
// and otherwise on the caller's screen: the crediting goes on either way.
void ReportBbsLogFailure(const std::string& path, const char* what, int error) {
  SysopFileFailure(std::string("BBS log ") + what + " (lines of this transfer left out) at", path,
                   error);
  if (SysopLogConfigured()) return;
  SetTextColor(Config().alertColor);
  WriteLine("Error writing BBS log...");
}

}  // namespace

std::string TransferLogLine(const TransferResult& result, const std::string& userName) {
  std::string line = TwoDigits(result.year() % 100) + TwoDigits(result.month()) +
                     TwoDigits(result.day()) + " " + TwoDigits(result.hour()) +
                     TwoDigits(result.minutes()) + " ";
  if (result.direction() == 'S') line += "D/L ";
  if (result.direction() == 'R') line += "U/L ";
  return line + PadRight(ShortFileName(result), 13) + userName;
}

void LogAndCreditTransfers(UserRecord& user) {
  const SystemConfig& config = Config();
  // The BBS log, opened for appending (created when missing). A log that
  // cannot be opened or written never stops the crediting: the failure is
  // reported once and the lines are left out. With no log file named,
  // stdout is the caller's connection: the lines are left out rather than
  // shown to the caller.
  const bool logging = !config.logFileName.empty();
  LineFile log(ReportBbsLogFailure);
  if (logging) log.Open(config.logFileName, LineFile::Mode::kAppend);

  int64_t downloadBytes = 0;
  int64_t uploadBytes = 0;
  UserCredits credits;
  TransferResult result;
  for (uint32_t n = 0; ReadTransferResult(n, result); ++n) {
    if (result.status() != ' ') continue;
    // A negative size from the remote side never takes credit away.
    int64_t size = std::max<int32_t>(result.size(), 0);
    if (result.direction() == 'S') {
      ++credits.downloadCount;
      downloadBytes += size;
    } else if (result.direction() == 'R') {
      ++credits.uploadCount;
      uploadBytes += size;
    }
    if (logging) log.AppendLine(TransferLogLine(result, user.userName()));
  }
  if (logging) log.Close();

  credits.downloadKilobytes = Kilobytes(downloadBytes);
  credits.uploadKilobytes = Kilobytes(uploadBytes);
  RunState& run = CurrentRun();
  run.downloadedK = SaturatingAdd(run.downloadedK, credits.downloadKilobytes);
  run.uploadedK = SaturatingAdd(run.uploadedK, credits.uploadKilobytes);
  // Added to the record as stored now, so another node's change to it in the
  // meantime is kept; the caller's copy is refreshed from it.
  CreditUser(user, config.currentUserNumber, credits);
}

}  // namespace korvante
