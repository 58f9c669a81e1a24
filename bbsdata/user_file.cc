// USER.SL2: the caller's record read at start and written back after a
// transfer; the file is closed however the door ends.
#include "bbsdata/user_file.h"

#include <cstdint>

#include "bbsdata/bytes.h"
#include "bbsdata/config.h"
#include "bbsdata/record_file.h"
#include "platform/exit.h"
#include "platform/sysop_log.h"

namespace korvante {
namespace {

// The name field runs from byte 17 up to byte 198.
constexpr size_t kUserNameMax = 181;

RecordFile gUserFile;
UserRecord gDefaultUserRecord;

void AddCredits(UserRecord& user, const UserCredits& credits) {
  user.setDownloadCount(SaturatingAdd(user.downloadCount(), credits.downloadCount));
  user.setUploadCount(SaturatingAdd(user.uploadCount(), credits.uploadCount));
  user.setDownloadKilobytes(SaturatingAdd(user.downloadKilobytes(), credits.downloadKilobytes));
  user.setUploadKilobytes(SaturatingAdd(user.uploadKilobytes(), credits.uploadKilobytes));
}

}  // namespace

std::string UserRecord::userName() const { return GetPString(raw.data(), 17, kUserNameMax); }
uint8_t UserRecord::pageLength() const { return GetU8(raw.data(), 199); }
uint32_t UserRecord::userFlags() const { return GetU32(raw.data(), 202); }
int16_t UserRecord::userLevel() const { return GetI16(raw.data(), 206); }
int16_t UserRecord::fileLevel() const { return GetI16(raw.data(), 208); }
uint8_t UserRecord::ratioLimit() const { return GetU8(raw.data(), 210); }
int32_t UserRecord::uploadKilobytes() const { return GetI32(raw.data(), 220); }
int32_t UserRecord::uploadCount() const { return GetI32(raw.data(), 224); }
int32_t UserRecord::downloadKilobytes() const { return GetI32(raw.data(), 228); }
int32_t UserRecord::downloadCount() const { return GetI32(raw.data(), 232); }

void UserRecord::setUserName(const std::string& name) {
  PutPString(raw.data(), 17, kUserNameMax, name);
}
void UserRecord::setPageLength(uint8_t v) { PutU8(raw.data(), 199, v); }
void UserRecord::setUserFlags(uint32_t v) { PutU32(raw.data(), 202, v); }
void UserRecord::setUserLevel(int16_t v) { PutI16(raw.data(), 206, v); }
void UserRecord::setFileLevel(int16_t v) { PutI16(raw.data(), 208, v); }
void UserRecord::setRatioLimit(uint8_t v) { PutU8(raw.data(), 210, v); }
void UserRecord::setUploadKilobytes(int32_t v) { PutI32(raw.data(), 220, v); }
void UserRecord::setUploadCount(int32_t v) { PutI32(raw.data(), 224, v); }
void UserRecord::setDownloadKilobytes(int32_t v) { PutI32(raw.data(), 228, v); }
void UserRecord::setDownloadCount(int32_t v) { PutI32(raw.data(), 232, v); }

void InitUserFile() {
  gDefaultUserRecord = UserRecord{};
  gDefaultUserRecord.setPageLength(24);
  // A file left open by an earlier start (tests restart the module) is closed
  // first, so its lock does not outlive the descriptor.
  CloseRecordFile(gUserFile);
  gUserFile = RecordFile{};
  InstallExitHandler([] {
    if (gUserFile.isOpen) CloseUserFile();
  });
}

const UserRecord& DefaultUserRecord() { return gDefaultUserRecord; }

bool OpenUserFile() {
  const std::string& path = gUserFile.file.path = Config().dataPath + "USER.SL2";
  if (!OpenRecordFile(gUserFile, kUserRecordSize)) {
    // A header lock that could not be had is in the log already.
    const int error = gUserFile.openError;
    if (error == dos::kOk) {
      SysopLog("USER.SL2 at " + CurrentPlatform().HostPath(path) +
               " is not a user file (header too short or wrong); the caller's record is not read");
    } else if (error != dos::kLockViolation) {
      SysopFileFailure("USER.SL2 cannot be opened for reading and writing at", path, error);
    }
    return false;
  }
  // A shorter record cannot hold the counts the door writes back: a write
  // would silently drop them, so such a file is refused like a larger one.
  if (gUserFile.recordSize != kUserRecordSize) {
    SysopLog("USER.SL2 at " + CurrentPlatform().HostPath(path) + " has records of " +
             std::to_string(gUserFile.recordSize) +
             " bytes, not 256; the caller's record is not read");
    CloseRecordFile(gUserFile);
    return false;
  }
  return true;
}

void LoadCaller(UserRecord& user, int32_t n) {
  DosFile probe;
  probe.path = Config().dataPath + "USER.SL2";
  // Probed first, so a file that cannot be opened read/write ends the door
  // with the open's own error number and one sysop's-log line (FileError's),
  // not OpenUserFile's as well. Read/write it must be: the credits of a
  // transfer could not be written back to a file opened any other way.
  int error = OpenDosFile(probe);
  CloseDosFile(probe);
  if (error != dos::kOk) {
    SysopFileFailure("USER.SL2 cannot be opened for reading and writing at", probe.path, error);
    LoggedFileError(probe, FileOperation::kRead, error);
  }
  // OpenUserFile logs why it failed.
  if (!OpenUserFile()) LoggedFileError(probe, FileOperation::kRead, dos::kShortRead);
  if (n < 1 || n > RecordCount(gUserFile)) {
    SysopLog("USER.SL2 at " + CurrentPlatform().HostPath(gUserFile.file.path) + " has no record " +
             std::to_string(n) + " (the caller's user number; it holds " +
             std::to_string(RecordCount(gUserFile)) + ")");
    LoggedFileError(gUserFile.file, FileOperation::kRead, dos::kShortRead);
  }
  ReadUser(user, n);
}

void CloseUserFile() { CloseRecordFile(gUserFile); }

void ReadUser(UserRecord& user, int32_t n) { ReadRecord(gUserFile, n, user.raw.data()); }

void WriteUser(const UserRecord& user, int32_t n) { WriteRecord(gUserFile, n, user.raw.data()); }

void CreditUser(UserRecord& user, int32_t n, const UserCredits& credits) {
  if (!gUserFile.isOpen) {
    // Nothing stored to start from: the write-back reports the closed file.
    AddCredits(user, credits);
    WriteUser(user, n);
    return;
  }
  // The record as stored now, so that what another node changed during the
  // session is kept. Without the lock (another node held it too long) the
  // credits are still written: losing them would be worse than the race.
  {
    RecordFileLock lock(gUserFile);
    UserRecord stored;
    ReadUser(stored, n);
    AddCredits(stored, credits);
    WriteUser(stored, n);
    user = stored;
  }
}

}  // namespace korvante
