// KORVANTE.LOG, the transfer program's results: the log pass that writes the
// BBS log lines and credits the caller.
#pragma once

#include "transfer/layer.h"

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/user_file.h"

namespace korvante {

inline constexpr uint32_t kTransferResultSize = 256;

struct TransferResult {
  std::array<uint8_t, kTransferResultSize> raw{};

  uint8_t day() const;
  uint8_t month() const;
  uint16_t year() const;
  uint8_t seconds() const;
  uint8_t minutes() const;
  uint8_t hour() const;
  char direction() const;    // 'S' sent to the caller, 'R' received
  std::string nameField() const;  // 79 characters, blanks kept
  char status() const;       // ' ' completed, 'A' aborted, 'D' exists
  std::string descriptionField() const;  // 80 characters
  int32_t size() const;
};

std::string ShortFileName(const TransferResult& result);
// The log line for a completed record, without its line end.
std::string TransferLogLine(const TransferResult& result, const std::string& userName);
// The path of the result file: the home directory followed by KORVANTE.LOG.
std::string TransferResultsPath();

bool OpenTransferResults();
// Logs and credits every completed file of the open result file to user
// (and to the run totals); ends the door on a read or write error.
void LogAndCreditTransfers(UserRecord& user);
void CloseTransferResults();
// Record n (from 0) of the open result file; false past the last whole one.
bool ReadTransferResult(uint32_t n, TransferResult& result);

}  // namespace korvante
