// The result file KORVANTE.LOG: one 256-byte TransferResult per file the
// transfer program handled, and its reader.
#pragma once

#include "formats/layer.h"

#include <array>
#include <cstdint>
#include <string>

namespace korvante {

// The size of one record of the result file.
inline constexpr uint32_t kTransferResultSize = 256;

// One record of the result file, kept as its raw bytes; the accessors read
// the fields at their offsets.
struct TransferResult {
  std::array<uint8_t, kTransferResultSize> raw{};

  // When the transfer ended.
  uint8_t day() const;
  uint8_t month() const;
  uint16_t year() const;
  uint8_t seconds() const;
  uint8_t minutes() const;
  uint8_t hour() const;
  char direction() const;                // 'S' sent to the caller, 'R' received
  std::string nameField() const;         // 79 characters, blanks kept
  char status() const;                   // ' ' completed, 'A' aborted, 'D' exists
  std::string descriptionField() const;  // 80 characters
  int32_t size() const;  // the file's size in bytes (a negative one earns no credit)

  // The transfer program's side: the fields it fills in (text cut to its
  // field and blank-padded; bytes not set stay 0).
  void setCompletion(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minutes,
                     uint8_t seconds);
  void setDirection(char direction);
  void setNameField(const std::string& name);
  void setStatus(char status);
  void setDescriptionField(const std::string& description);
  void setSize(int32_t size);
};

// The file's short DOS name from the name field: base name (8) and
// extension (3) of the last path part, trimmed and upper-cased.
std::string ShortFileName(const TransferResult& result);
// The path of the result file: the home directory followed by KORVANTE.LOG.
std::string TransferResultsPath();

// Opens the result file; false (nothing said) when it cannot be opened or
// holds no whole record.
bool OpenTransferResults();
// Closes the result file; a failing close ends the door ("Error closing
// KORVANTE.LOG", exit code 1).
void CloseTransferResults();
// Record n (from 0) of the open result file; false past the last whole one.
// Ends the door on a read error.
bool ReadTransferResult(uint32_t n, TransferResult& result);

}  // namespace korvante
