// Shared files of fixed-size records behind a 12-byte header, with a free
// list and a nested region lock on the header that serialises compound
// updates between nodes.
#pragma once

#include "bbsdata/layer.h"

#include <array>
#include <cstdint>

#include "bbsdata/block_access.h"
#include "platform/platform.h"

namespace korvante {

// The status byte of a record on the free list (also the first byte of its
// link); a record in use never has it.
inline constexpr uint8_t kFreeRecordMark = 255;

// The file header: record size, first record's offset, free-list head.
inline constexpr uint32_t kRecordFileHeaderSize = 12;

// A file of fixed-size records behind a header, with a free list of unused
// records; shared by every node, so changes happen under the header lock.
struct RecordFile {
  DosFile file;
  bool isOpen = false;
  int16_t lockDepth = 0;  // header-lock nesting (see LockRecordFile)
  uint16_t recordSize = 0;
  int32_t firstRecordOffset = 0;  // file byte of record 1
  // Why the last OpenRecordFile failed: the DOS error of the open, 33 when
  // the header lock could not be had (already reported), or 0 when the file
  // opened but its header was refused.
  int openError = 0;
  std::array<uint8_t, kRecordFileHeaderSize> header{};  // as last read or written

  // The first free record in header (0: none, the file grows).
  int32_t freeListHead() const;
  void setFreeListHead(int32_t n);
};

// Module start: reads the DOS version, multinode locking off.
void InitRecordFiles();
// Region locks on (several nodes share the files) or off (all locks succeed).
void SetMultinodeLocking(bool on);
bool MultinodeLocking();

// Opens the existing file at file.path and reads its header. The header's
// record size must be 1..maxRecordSize and its first record must start at or
// after byte 12 and within the file, or the open fails (the file is left
// closed). It also fails when the header lock cannot be taken to read it.
bool OpenRecordFile(RecordFile& rf, uint16_t maxRecordSize);
// Lets a header lock still held go and closes the file; a closed one is left.
void CloseRecordFile(RecordFile& rf);
// The header lock, nested: only the outermost lock and unlock reach DOS. A
// lock that cannot be had is reported (the LOCK line) and gives false.
bool LockRecordFile(RecordFile& rf);
void UnlockRecordFile(RecordFile& rf);

// The header lock for one scope: taken when made, let go when the scope ends
// on any path, so no early return can leave it held.
class [[nodiscard]] RecordFileLock {
 public:
  explicit RecordFileLock(RecordFile& rf) : rf_(rf), held_(LockRecordFile(rf)) {}
  ~RecordFileLock() {
    if (held_) UnlockRecordFile(rf_);
  }
  RecordFileLock(const RecordFileLock&) = delete;
  RecordFileLock& operator=(const RecordFileLock&) = delete;
  bool held() const { return held_; }  // false: the lock was refused (reported)

 private:
  RecordFile& rf_;
  bool held_;
};
// Whether this program holds the header lock of rf (counted also when
// multinode locking is off): what every compound update needs.
inline bool HoldsLock(const RecordFile& rf) { return rf.lockDepth > 0; }

// Where record n begins, for a block of `span` bytes from there: the one
// place a record's position is computed. -1 when n is below 1 or the block
// would not fit DOS's signed 32-bit file positions.
int64_t RecordPosition(const RecordFile& rf, int64_t n, uint32_t span);
inline int64_t RecordPosition(const RecordFile& rf, int64_t n) {  // the whole record
  return RecordPosition(rf, n, rf.recordSize);
}

// buffer holds rf.recordSize bytes. A record number below 1, or one whose
// position does not fit a file position, ends the door with error 25.
void ReadRecord(RecordFile& rf, int32_t n, void* buffer);
void WriteRecord(RecordFile& rf, int32_t n, const void* buffer);
// One plain read of record n that must come back whole: false, with nothing
// reported and no retry, on anything else (past the end, locked bytes, an
// error). The fast path of a long walk; ReadRecord is the full one.
bool ReadWholeRecord(RecordFile& rf, int32_t n, void* buffer);

// The owner's block between the file header and record 1 (a directory's
// header, FILEDIR.SL2's index header): `count` bytes from `offset`, counted
// from the block's start (file byte 12). The block must lie before record 1;
// its reads and writes are those of ReadBlock and WriteBlock.
inline constexpr uint32_t kOwnerBlockStart = kRecordFileHeaderSize;
uint32_t OwnerBlockSize(const RecordFile& rf);  // bytes from 12 to record 1
void ReadOwnerBlock(RecordFile& rf, uint32_t offset, void* buffer, uint32_t count);
void WriteOwnerBlock(RecordFile& rf, uint32_t offset, const void* buffer, uint32_t count);
// The file header (into rf.header) and the owner block's first `count`
// bytes, in one read. The caller holds the lock.
void ReadHeaderAndOwnerBlock(RecordFile& rf, void* owner, uint32_t count);
// A record for new data: the free list's head, or (when the list is empty or
// damaged) one of 16 new records the file grows by; its number. When taking
// the head empties the list the file grows by 16 at once, as a best effort:
// a growth that cannot be written then is told to the sysop's log and left
// to the next allocation, so a record reserved beforehand is never lost to
// a full disk.
// headerCurrent: the caller holds the lock and rf.header was read under it,
// so the header is not read again (the bytes written are the same).
int32_t AllocateRecord(RecordFile& rf, bool headerCurrent = false);

// rf.header from the file and back, each under the header lock.
void ReadFileHeader(RecordFile& rf);
void WriteFileHeader(RecordFile& rf);
// Whole records in the file now (a partial last record is not counted).
int32_t RecordCount(RecordFile& rf);
// Adds n zeroed records, each linked into the free list ahead of its head.
void ExtendRecordFile(RecordFile& rf, int n, bool headerCurrent = false);
// The same, but a growth that cannot be written (a full disk) leaves the
// header and free list as they were and gives its DOS error (0: grown).
[[nodiscard]] int TryExtendRecordFile(RecordFile& rf, int n, bool headerCurrent = false);
// Makes the free list hold at least n records, so that as many allocations
// need no growth: when it holds fewer, the file grows by 16 (or the number
// missing, when more) now. The DOS error of a growth that could not be
// written, 0 otherwise. The caller holds the lock.
[[nodiscard]] int ReserveFreeRecords(RecordFile& rf, int n);
// Best effort to make the data visible to other nodes; a failure is ignored.
void CommitFile(DosFile& file);
// Locks or unlocks a byte region (always 0 with multinode locking off): a
// held region is waited for and retried for a while; the error when it stays
// held. DOS before 3.30 ends the door (exit code 2).
int LockRegion(bool lock, DosFile& file, uint32_t offset, uint32_t length);
// A region-lock error that says the file system has no byte-range locks:
// the message, a sysop's-log line with the file and the system's reason,
// and the end (exit code 2). Other errors return.
void ReportShareError(int error, const DosFile& file);

}  // namespace korvante
