// USER.SL2 and the caller's 256-byte record.
#pragma once

#include "bbsdata/layer.h"

#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/arithmetic.h"

namespace korvante {

inline constexpr uint16_t kUserRecordSize = 256;  // one record of USER.SL2

// A USER.SL2 record: the raw record with its fields at their offsets; uninterpreted bytes stay
// as read.
struct UserRecord {
  std::array<uint8_t, kUserRecordSize> raw{};

  std::string userName() const;       // 17, length-prefixed
  uint8_t pageLength() const;         // 199
  uint32_t userFlags() const;         // 202
  int16_t userLevel() const;          // 206
  int16_t fileLevel() const;          // 208
  uint8_t ratioLimit() const;         // 210
  int32_t uploadKilobytes() const;    // 220
  int32_t uploadCount() const;        // 224
  int32_t downloadKilobytes() const;  // 228
  int32_t downloadCount() const;      // 232

  // Each field stored at its offset above.
  void setUserName(const std::string& name);
  void setPageLength(uint8_t v);
  void setUserFlags(uint32_t v);
  void setUserLevel(int16_t v);
  void setFileLevel(int16_t v);
  void setRatioLimit(uint8_t v);
  void setUploadKilobytes(int32_t v);
  void setUploadCount(int32_t v);
  void setDownloadKilobytes(int32_t v);
  void setDownloadCount(int32_t v);
};

// Module start: defaultUserRecord, closed file, exit handler.
void InitUserFile();
const UserRecord& DefaultUserRecord();  // the caller's record before one is read

// Opens USER.SL2 in the data directory; false, with a sysop's-log line, when
// it cannot be opened or is not a user file.
bool OpenUserFile();
// Start-up: opens USER.SL2 for reading and writing and reads record n into
// user. A file that cannot be opened so (the DOS error), one the door
// refuses (100) or a record outside it (100, also for n below 1) ends the
// door with the READ line and exit code 2 before anything is written.
void LoadCaller(UserRecord& user, int32_t n);
void CloseUserFile();  // a closed file is left as it is
// Record n of USER.SL2; a record outside the file or a failing read or write
// ends the door with the READ or WRITE line (exit code 2).
void ReadUser(UserRecord& user, int32_t n);
void WriteUser(const UserRecord& user, int32_t n);
// What CreditUser adds.
struct UserCredits {
  int32_t downloadCount = 0;
  int32_t uploadCount = 0;
  int32_t downloadKilobytes = 0;
  int32_t uploadKilobytes = 0;
};
// Adds the credits to the record as stored now, under the file's lock, and
// returns the stored record so the caller's copy keeps other nodes' changes.
void CreditUser(UserRecord& user, int32_t n, const UserCredits& credits);

}  // namespace korvante
