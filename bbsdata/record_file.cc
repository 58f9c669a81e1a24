// Record files: the 12-byte header, record numbering, the nested region lock
// on the header that serialises compound updates between nodes, and record
// allocation from the free list.
#include "bbsdata/record_file.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "bbsdata/bytes.h"
#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/sysop_log.h"

namespace korvante {
namespace {

constexpr size_t kRecordSizeOffset = 2;
constexpr size_t kFirstRecordOffset = 4;
constexpr size_t kFreeListHeadOffset = 8;

constexpr size_t kFreeLinkSize = 6;

// A node holding the header lock is waited for as long as 46 tries 9 ticks
// apart would take (about 23 s). The first wait is spent in the lock call
// itself, for as long as one of those 9-tick pauses: another node's compound
// update takes far less, and the lock passes on at once when it ends. After
// that, one-tick steps on the clock until the deadline.
constexpr int kLockTries = 46;
constexpr uint32_t kLockWaitTicks = kLockTries * 9;
constexpr int16_t kLockRetryTicks = 1;
constexpr int kShortLockWaitMs = 495;

// Record positions that do not fit DOS's signed 32-bit file positions.
constexpr int kSeekError = 25;
constexpr int64_t kMaxPosition = INT32_MAX;

bool gMultinodeLocking = false;
DosVersion gDosVersion;

bool DosAtLeast330() {
  return gDosVersion.major > 3 || (gDosVersion.major == 3 && gDosVersion.minor >= 30);
}

int TryLock(bool lock, DosFile& file, uint32_t offset, uint32_t length) {
  return file.handle.LockRegion(lock, offset, length);
}

void CloseQuietly(RecordFile& rf) {
  CloseDosFile(rf.file);
  rf.isOpen = false;
  rf.lockDepth = 0;
}

// A free-list head is followed only when it names a record of the file that
// is marked free; anything else is damage.
bool ReadFreeLink(RecordFile& rf, int32_t n, uint8_t* link) {
  if (rf.recordSize < kFreeLinkSize || n < 1 || n > RecordCount(rf)) return false;
  ReadBlock(rf.file, link, static_cast<uint32_t>(RecordPosition(rf, n, kFreeLinkSize)),
            kFreeLinkSize);
  return link[0] == kFreeRecordMark;
}

}  // namespace

int32_t RecordFile::freeListHead() const { return GetI32(header.data(), kFreeListHeadOffset); }
void RecordFile::setFreeListHead(int32_t n) { PutI32(header.data(), kFreeListHeadOffset, n); }

void InitRecordFiles() {
  gDosVersion = CurrentPlatform().Version();
  gMultinodeLocking = false;
}

void SetMultinodeLocking(bool on) { gMultinodeLocking = on; }
bool MultinodeLocking() { return gMultinodeLocking; }

bool OpenRecordFile(RecordFile& rf, uint16_t maxRecordSize) {
  rf.isOpen = false;
  rf.lockDepth = 0;
  rf.openError = OpenDosFile(rf.file);
  if (rf.openError != dos::kOk) return false;
  rf.isOpen = true;

  // A file too short for its header is refused before anything is read.
  uint32_t size = FileSize(rf.file);
  if (size < kRecordFileHeaderSize) {
    CloseQuietly(rf);
    return false;
  }
  // Without the header lock the header cannot be trusted: fail the open
  // rather than work with a header that was never read.
  {
    RecordFileLock lock(rf);
    if (!lock.held()) {
      rf.openError = dos::kLockViolation;
      CloseQuietly(rf);
      return false;
    }
    ReadBlock(rf.file, rf.header.data(), 0, kRecordFileHeaderSize);
  }

  uint16_t recordSize = GetU16(rf.header.data(), kRecordSizeOffset);
  int32_t firstRecordOffset = GetI32(rf.header.data(), kFirstRecordOffset);
  if (recordSize == 0 || recordSize > maxRecordSize ||
      firstRecordOffset < static_cast<int32_t>(kRecordFileHeaderSize) ||
      static_cast<uint32_t>(firstRecordOffset) > size) {
    CloseQuietly(rf);
    return false;
  }
  rf.recordSize = recordSize;
  rf.firstRecordOffset = firstRecordOffset;
  return true;
}

void CloseRecordFile(RecordFile& rf) {
  if (!rf.isOpen) return;
  if (rf.lockDepth > 0) {
    // Releases the region whatever the nesting was.
    rf.lockDepth = 1;
    UnlockRecordFile(rf);
  }
  CloseQuietly(rf);
}

bool LockRecordFile(RecordFile& rf) {
  if (rf.lockDepth > 0) {
    ++rf.lockDepth;
    return true;
  }
  int error = LockRegion(true, rf.file, 0, kRecordFileHeaderSize);
  if (error != dos::kOk) {
    ReportLockError(rf.file, FileOperation::kLock, error);
    return false;
  }
  rf.lockDepth = 1;
  return true;
}

void UnlockRecordFile(RecordFile& rf) {
  if (rf.lockDepth <= 0) return;
  --rf.lockDepth;
  if (rf.lockDepth == 0) {
    int error = LockRegion(false, rf.file, 0, kRecordFileHeaderSize);
    if (error != dos::kOk) ReportLockError(rf.file, FileOperation::kUnlock, error);
  }
}

int64_t RecordPosition(const RecordFile& rf, int64_t n, uint32_t span) {
  if (n < 1) return -1;
  int64_t position = static_cast<int64_t>(rf.firstRecordOffset) + (n - 1) * rf.recordSize;
  if (position < 0 || position + span > kMaxPosition) return -1;
  return position;
}

void ReadRecord(RecordFile& rf, int32_t n, void* buffer) {
  int64_t position = RecordPosition(rf, n);
  if (position < 0) {
    FileError(rf.file, FileOperation::kRead, kSeekError);
    return;
  }
  ReadBlock(rf.file, buffer, static_cast<uint32_t>(position), rf.recordSize);
}

void WriteRecord(RecordFile& rf, int32_t n, const void* buffer) {
  // Never lets a bad record number write over the header.
  int64_t position = RecordPosition(rf, n);
  if (position < 0) {
    FileError(rf.file, FileOperation::kWrite, kSeekError);
    return;
  }
  WriteBlock(rf.file, buffer, static_cast<uint32_t>(position), rf.recordSize);
}

bool ReadWholeRecord(RecordFile& rf, int32_t n, void* buffer) {
  if (!rf.file.open()) return false;
  int64_t position = RecordPosition(rf, n);
  if (position < 0) return false;
  return rf.file.handle.ReadExactly(static_cast<uint32_t>(position), buffer, rf.recordSize) ==
         dos::kOk;
}

uint32_t OwnerBlockSize(const RecordFile& rf) {
  return rf.firstRecordOffset > static_cast<int32_t>(kOwnerBlockStart)
             ? static_cast<uint32_t>(rf.firstRecordOffset) - kOwnerBlockStart
             : 0;
}

void ReadOwnerBlock(RecordFile& rf, uint32_t offset, void* buffer, uint32_t count) {
  assert(offset + count <= OwnerBlockSize(rf));
  ReadBlock(rf.file, buffer, kOwnerBlockStart + offset, count);
}

void WriteOwnerBlock(RecordFile& rf, uint32_t offset, const void* buffer, uint32_t count) {
  assert(offset + count <= OwnerBlockSize(rf));
  WriteBlock(rf.file, buffer, kOwnerBlockStart + offset, count);
}

void ReadHeaderAndOwnerBlock(RecordFile& rf, void* owner, uint32_t count) {
  assert(HoldsLock(rf) && count <= OwnerBlockSize(rf));
  std::vector<uint8_t> bytes(kRecordFileHeaderSize + count);
  ReadBlock(rf.file, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  std::copy_n(bytes.begin(), kRecordFileHeaderSize, rf.header.begin());
  std::copy_n(bytes.begin() + kRecordFileHeaderSize, count, static_cast<uint8_t*>(owner));
}

int32_t AllocateRecord(RecordFile& rf, bool headerCurrent) {
  if (!headerCurrent) ReadFileHeader(rf);
  int32_t n = rf.freeListHead();
  if (n != 0) {
    uint8_t link[kFreeLinkSize] = {};
    if (ReadFreeLink(rf, n, link)) {
      link[0] = 0;
      WriteBlock(rf.file, link, static_cast<uint32_t>(RecordPosition(rf, n, kFreeLinkSize)),
                 kFreeLinkSize);
      rf.setFreeListHead(GetI32(link, 2));
      WriteFileHeader(rf);
    } else {
      // A head outside the file or at a record in use: the list is damaged.
      // Following it would hand out a live record, so it is dropped and the
      // file grows instead.
      n = 0;
      rf.setFreeListHead(0);
      WriteFileHeader(rf);
    }
  }
  if (n != 0) {
    if (rf.freeListHead() != 0) return n;
    if (const int error = TryExtendRecordFile(rf, 16, headerCurrent); error != dos::kOk) {
      SysopFileFailure("record file cannot grow (its next new record must grow it) at",
                       rf.file.path, error);
    }
    return n;
  }
  ExtendRecordFile(rf, 16, headerCurrent);
  if (!headerCurrent) ReadFileHeader(rf);
  n = rf.freeListHead();
  rf.setFreeListHead(n + 1);
  WriteFileHeader(rf);
  return n;
}

void ReadFileHeader(RecordFile& rf) {
  RecordFileLock lock(rf);
  if (!lock.held()) return;
  ReadBlock(rf.file, rf.header.data(), 0, kRecordFileHeaderSize);
}

void WriteFileHeader(RecordFile& rf) {
  std::array<uint8_t, kRecordFileHeaderSize> copy = rf.header;
  RecordFileLock lock(rf);
  if (!lock.held()) return;
  WriteBlock(rf.file, copy.data(), 0, kRecordFileHeaderSize);
}

int32_t RecordCount(RecordFile& rf) {
  if (rf.recordSize == 0) return 0;
  uint32_t size = FileSize(rf.file);
  if (rf.firstRecordOffset < 0 || size <= static_cast<uint32_t>(rf.firstRecordOffset)) return 0;
  return static_cast<int32_t>((size - static_cast<uint32_t>(rf.firstRecordOffset)) / rf.recordSize);
}

void ExtendRecordFile(RecordFile& rf, int n, bool headerCurrent) {
  const int error = TryExtendRecordFile(rf, n, headerCurrent);
  if (error != dos::kOk) FileError(rf.file, FileOperation::kWrite, error);
}

int ReserveFreeRecords(RecordFile& rf, int n) {
  ReadFileHeader(rf);
  int held = 0;
  uint8_t link[kFreeLinkSize] = {};
  // At most n steps, so a cycle in a damaged list ends the count too.
  for (int32_t r = rf.freeListHead(); r != 0 && held < n && ReadFreeLink(rf, r, link);
       r = GetI32(link, 2)) {
    ++held;
  }
  if (held >= n) return dos::kOk;
  return TryExtendRecordFile(rf, std::max(16, n - held), true);
}

int TryExtendRecordFile(RecordFile& rf, int n, bool headerCurrent) {
  if (n <= 0 || rf.recordSize == 0) return dos::kOk;
  std::vector<uint8_t> buffer(static_cast<size_t>(n) * rf.recordSize, 0);
  RefreshFileSize(rf.file);
  if (!headerCurrent) ReadFileHeader(rf);
  int32_t c = RecordCount(rf);
  int64_t position = RecordPosition(rf, int64_t{c} + 1, static_cast<uint32_t>(buffer.size()));
  if (position < 0) return kSeekError;
  for (int i = 1; i <= n; ++i) {
    uint8_t* slice = buffer.data() + static_cast<size_t>(i - 1) * rf.recordSize;
    int32_t next = i < n ? c + i + 1 : rf.freeListHead();
    // A record smaller than a link holds as much of it as fits.
    uint8_t link[kFreeLinkSize] = {kFreeRecordMark, 0};
    PutI32(link, 2, next);
    std::copy_n(link, std::min<size_t>(kFreeLinkSize, rf.recordSize), slice);
  }
  const int error = TryWriteBlock(rf.file, buffer.data(), static_cast<uint32_t>(position),
                                  static_cast<uint32_t>(buffer.size()));
  if (error != dos::kOk) return error;
  CommitFile(rf.file);
  rf.setFreeListHead(c + 1);
  WriteFileHeader(rf);
  return dos::kOk;
}

void CommitFile(DosFile& file) {
  // DOS before 3.30 has no commit call (the original duplicated and closed the
  // handle instead); the host's commit does the same work either way. It is
  // best effort, as it was there: the data is written, and no caller could
  // do more about a failed flush than carry on.
  if (file.open()) (void)file.handle.Commit();
}

int LockRegion(bool lock, DosFile& file, uint32_t offset, uint32_t length) {
  if (!gMultinodeLocking) return dos::kOk;
  if (!DosAtLeast330()) {
    ReportLine("DOS 3.3 or higher is required for running multinode systems.");
    ExitProgram(2);
  }
  const bool timed = DelayMethod() <= 2;
  uint32_t waited = 0;
  uint32_t previous = ReadTickCount();
  for (int failures = 1;; ++failures) {
    int error = TryLock(lock, file, offset, length);
    if (error == dos::kLockViolation && lock && timed && failures == 1) {
      // Another node is most likely in the middle of a short update.
      error = file.handle.LockRegionWait(offset, length, kShortLockWaitMs);
    }
    if (error == dos::kOk) return dos::kOk;
    ReportShareError(error, file);
    if (!timed) {
      // No clock to wait on: the tries follow each other without pause.
      if (failures >= kLockTries) return error;
      continue;
    }
    DelayTicks(kLockRetryTicks);
    uint32_t now = ReadTickCount();
    // At least one tick per try, so a stopped clock cannot keep the door
    // here; at most a few, so a clock set back does not end the wait at once.
    waited += std::clamp<uint32_t>(TicksElapsed(previous, now), 1, 18);
    previous = now;
    if (waited >= kLockWaitTicks) return error;
  }
}

void ReportShareError(int error, const DosFile& file) {
  const char* message = nullptr;
  switch (error) {
    case dos::kInvalidFunction:
      message = "Share not detected.  Load SHARE.EXE or equivalent.";
      break;
    case dos::kInvalidHandle: message = "Invalid file handle"; break;
    case dos::kShareBufferOverflow: message = "SHARE buffer overflow"; break;
    default: return;
  }
  SysopFileFailure(std::string(message) +
                       " (a region lock failed; the file system must support byte-range locks) at",
                   file.path, error);
  ReportLine();
  ReportLine(message);
  ExitProgram(2);
}

}  // namespace korvante
