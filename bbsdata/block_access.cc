// Positioned block reads and writes on the shared files, with the waits for
// other nodes and the fatal error lines.
#include "bbsdata/block_access.h"

#include <cassert>
#include <string>

#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/sysop_log.h"

namespace korvante {
namespace {

// A node that holds the bytes gets 121 attempts, 9 ticks apart (about a minute).
constexpr int kMaxBlockFailures = 120;
constexpr int16_t kRetryTicks = 9;

bool Retryable(int error) { return error == dos::kAccessDenied || error == dos::kLockViolation; }

const char* OperationWord(FileOperation operation) {
  switch (operation) {
    case FileOperation::kLock: return "LOCK";
    case FileOperation::kUnlock: return "UNLOCK";
    case FileOperation::kRead: return "READ";
    case FileOperation::kWrite: return "WRITE";
  }
  return "?";
}

std::string FileErrorLine(const DosFile& file, FileOperation operation, int error) {
  return std::string(OperationWord(operation)) + " Error " + std::to_string(error) + " on file " +
         file.path;
}

}  // namespace

void FileError(const DosFile& file, FileOperation operation, int error) {
  assert(operation == FileOperation::kRead || operation == FileOperation::kWrite);
  SysopFileFailure(std::string(operation == FileOperation::kRead ? "cannot read" : "cannot write") +
                       " (gave up after retries)",
                   file.path, error);
  LoggedFileError(file, operation, error);
}

void LoggedFileError(const DosFile& file, FileOperation operation, int error) {
  assert(operation == FileOperation::kRead || operation == FileOperation::kWrite);
  ReportLine(FileErrorLine(file, operation, error));
  ExitProgram(2);
}

void ReportLockError(const DosFile& file, FileOperation operation, int error) {
  assert(operation == FileOperation::kLock || operation == FileOperation::kUnlock);
  SysopFileFailure(operation == FileOperation::kLock ? "gave up waiting for the header lock"
                                                     : "cannot release the header lock",
                   file.path, error);
  ReportLine(FileErrorLine(file, operation, error));
}

int OpenDosFile(DosFile& file, OpenMode mode) { return file.handle.Open(file.path, mode); }

// The files closed this way are the BBS's shared files at the session's end
// or after a failure already handled: a close error changes nothing for them.
void CloseDosFile(DosFile& file) { (void)file.handle.Close(); }

void ReadBlock(DosFile& file, void* buffer, uint32_t position, uint32_t count) {
  int failures = 0;
  bool first = true;
  for (;;) {
    int result = file.handle.ReadExactly(position, buffer, count);
    bool again = false;
    if (result == dos::kShortRead && first) {
      // Another node may have appended since this handle last looked.
      RefreshFileSize(file);
      again = true;
    }
    if (Retryable(result)) {
      DelayTicks(kRetryTicks);
      ++failures;
      if (failures <= kMaxBlockFailures) again = true;
    }
    first = false;
    if (again) continue;
    if (result != dos::kOk) FileError(file, FileOperation::kRead, result);
    return;
  }
}

int TryWriteBlock(DosFile& file, const void* buffer, uint32_t position, uint32_t count) {
  int failures = 0;
  for (;;) {
    int result = file.handle.WriteExactly(position, buffer, count);
    if (Retryable(result)) {
      DelayTicks(kRetryTicks);
      ++failures;
      if (failures <= kMaxBlockFailures) continue;
    }
    return result;
  }
}

void WriteBlock(DosFile& file, const void* buffer, uint32_t position, uint32_t count) {
  const int result = TryWriteBlock(file, buffer, position, count);
  if (result != dos::kOk) FileError(file, FileOperation::kWrite, result);
}

// A host handle always sees the file's current size, so the tail is never
// copied back (that could overwrite a record another node has just written).
// The size query stays: a handle that cannot even report its size is fatal.
void RefreshFileSize(DosFile& file) {
  if (!file.open()) return;
  FileSize(file);
}

uint32_t FileSize(DosFile& file) {
  if (!file.open()) FatalIoError(dos::kFileNotOpen, file.path);
  uint32_t size = 0;
  int error = file.handle.Size(&size);
  if (error != dos::kOk) FatalIoError(error, file.path);
  return size;
}

void FatalIoError(int error, const std::string& what, const std::string& sysopWhat) {
  SysopFileFailure(
      sysopWhat.empty() ? "I/O error " + std::to_string(error) + ", the door ends, at" : sysopWhat,
      what, error);
  ReportLine("I/O error " + std::to_string(error) + " on file " + what);
  // The exit code is the DOS error number; a number that cannot be one still
  // must not end the door as a success.
  ExitProgram(error > 0 && error < 256 ? error : 1);
}

}  // namespace korvante
