// An area's directory file: FileEntry records indexed by a name tree and a
// newest-first date list, shared with the BBS and its other nodes.
#include "bbsdata/directory.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "bbsdata/block_access.h"
#include "bbsdata/bytes.h"
#include "bbsdata/file_areas.h"
#include "platform/exit.h"
#include "platform/sysop_log.h"

namespace korvante {

namespace {

// FileEntry offsets.
constexpr size_t kStatus = 0;
constexpr size_t kLeft = 1;
constexpr size_t kRight = 5;
constexpr size_t kPrev = 9;
constexpr size_t kNext = 13;
constexpr size_t kFileName = 17;
constexpr size_t kEntryDescription = 30;
constexpr size_t kSizeBlocks = 194;
constexpr size_t kUploader = 198;
constexpr size_t kDateAdded = 204;
constexpr size_t kDownloads = 207;
constexpr size_t kTextDigest = 211;
constexpr size_t kStarFlag = 214;

// DirectoryHeader offsets (within the block at file offset 12).
constexpr size_t kNameRoot = 0;
constexpr size_t kDateHead = 4;
constexpr size_t kEntryCount = 8;
constexpr size_t kAccessLevel = 12;
constexpr size_t kAccessFlags = 13;
constexpr size_t kHeaderDescription = 17;
constexpr size_t kFilePath = 85;
constexpr size_t kReadOnly = 134;
constexpr size_t kWriteOnly = 135;
constexpr size_t kFreeKilobytes = 136;
constexpr size_t kValueTenths = 140;
constexpr size_t kScanFlags = 142;

constexpr size_t kFileNameMax = 12;
constexpr size_t kDescriptionMax = 40;
constexpr size_t kFilePathMax = 38;
constexpr uint32_t kIndexHeaderSize = 12;

FileDirectory gDirectory;

struct IndexHeader {
  int32_t nameRoot = 0;
  int32_t dateHead = 0;
  int32_t entryCount = 0;
};

IndexHeader ReadIndexHeader(RecordFile& rf) {
  uint8_t bytes[kIndexHeaderSize];
  ReadBlock(rf.file, bytes, kIndexHeaderOffset, kIndexHeaderSize);
  return {GetI32(bytes, 0), GetI32(bytes, 4), GetI32(bytes, 8)};
}

// The record file's header (into rf.header) and the index header after it.
IndexHeader ReadBothHeaders(RecordFile& rf) {
  uint8_t bytes[kRecordFileHeaderSize + kIndexHeaderSize];
  ReadBlock(rf.file, bytes, 0, sizeof bytes);
  std::copy_n(bytes, kRecordFileHeaderSize, rf.header.begin());
  const uint8_t* index = bytes + kIndexHeaderOffset;
  return {GetI32(index, 0), GetI32(index, 4), GetI32(index, 8)};
}

void WriteIndexHeader(RecordFile& rf, const IndexHeader& h) {
  uint8_t bytes[kIndexHeaderSize];
  PutI32(bytes, 0, h.nameRoot);
  PutI32(bytes, 4, h.dateHead);
  PutI32(bytes, 8, h.entryCount);
  WriteBlock(rf.file, bytes, kIndexHeaderOffset, kIndexHeaderSize);
  if (&rf == &gDirectory.file) std::copy_n(bytes, kIndexHeaderSize, gDirectory.header.raw.begin());
}

// Records one insert has read under the lock, kept as they stand on disk
// (the lock keeps every other writer out, and every write of the insert goes
// through them), so that a link update needs no read of its own.
class KnownRecords {
 public:
  // Keeps a copy of record n as just read; a copy already kept is as current.
  void Keep(int32_t n, const FileEntry& entry) {
    if (n == 0 || Find(n) != nullptr || size_ == kCapacity) return;
    number_[size_] = n;
    entry_[size_] = entry;
    ++size_;
  }
  // Record n: the kept copy, or read now (and kept when there is room).
  FileEntry& Get(RecordFile& rf, int32_t n) {
    if (FileEntry* known = Find(n)) return *known;
    ReadRecord(rf, n, scratch_.raw.data());
    Keep(n, scratch_);
    FileEntry* kept = Find(n);
    return kept != nullptr ? *kept : scratch_;
  }

 private:
  static constexpr int kCapacity = 6;
  FileEntry* Find(int32_t n) {
    for (int i = 0; i < size_; ++i) {
      if (number_[i] == n) return &entry_[i];
    }
    return nullptr;
  }
  int32_t number_[kCapacity] = {};
  FileEntry entry_[kCapacity];
  FileEntry scratch_;
  int size_ = 0;
};

// The header's entry count after one more entry. The count is only told to
// the caller, the links are what index the entries: a damaged count at the
// largest value stays there instead of wrapping round to a negative one
// (korvante-check reports a count that does not match the name tree).
int32_t CountOneMore(int32_t count) {
  return count < std::numeric_limits<int32_t>::max() ? count + 1 : count;
}

// Where a new entry goes in the date list: between `newer` and `older`.
struct DatePlace {
  int32_t newer = 0;
  int32_t older = 0;
  bool damaged = false;
  // A link an interrupted insert left behind, completed before the new
  // entry is linked in: the prev link of record `stale` (its bytes in
  // `staleEntry`) becomes `stalePrev`, or the date head becomes `newHead`.
  int32_t stale = 0;
  int32_t stalePrev = 0;
  FileEntry staleEntry;
  int32_t newHead = 0;
};

// The index routines work on 256-byte records only: the buffers hold no more.
bool UsableIndexFile(const RecordFile& rf) {
  return rf.isOpen && rf.recordSize == kFileEntrySize &&
         rf.firstRecordOffset >= static_cast<int32_t>(kIndexHeaderOffset + kIndexHeaderSize);
}

// Down the name tree from `root`, one record read per level. A walk through
// a damaged file ends, marked damaged: a link outside 1..count, a free
// record, or more steps than the file has records (which only a cycle can
// make) - so the step count alone detects cycles at no extra cost.
// One step of a walk: reads record current into stored, false when the link
// or the record shows damage.
bool ReadLinkedEntry(RecordFile& rf, int32_t current, int32_t count, int32_t& steps,
                     FileEntry& stored) {
  if (current < 1 || current > count || ++steps > count) return false;
  ReadRecord(rf, current, stored.raw.data());
  return stored.status() != kFreeRecordMark;
}

SearchResult WalkNameTree(RecordFile& rf, int32_t root, int32_t count, FileEntry& key,
                          CompareRoutine compare, KnownRecords* known = nullptr) {
  SearchResult found;
  FileEntry stored;
  int32_t current = root;
  int32_t steps = 0;
  while (current != 0) {
    if (!ReadLinkedEntry(rf, current, count, steps, stored)) {
      found.damaged = true;
      return found;
    }
    found.result = compare(key, stored);
    found.last = current;
    if (found.result == 1) {
      key = stored;
      return found;
    }
    current = found.result == 0 ? stored.left() : stored.right();
  }
  if (known != nullptr) known->Keep(found.last, stored);  // the new entry's parent
  return found;
}

// An earlier insert killed between two of its writes leaves one link of the
// date list behind. Two such states are certain:
//  - current follows newer (newer's next link names it), but current's prev
//    link still names the entry before newer: newer was linked in front of
//    current and current's prev link was never updated;
//  - the head's prev link names a record x that is in use, heads nothing
//    (prev 0) and links to the head: x was to become the head, and the index
//    header was never written.
// Notes the missing write in place and returns the record the walk goes on
// from (current, or x); 0 when the mismatch is anything else. Nothing is
// written here: the walk may still find damage further on.
int32_t NoteInterruptedLink(RecordFile& rf, int32_t count, int32_t newer, int32_t beforeNewer,
                            int32_t current, const FileEntry& stored, DatePlace& place) {
  if (place.stale != 0 || place.newHead != 0) return 0;  // one such link at most
  if (newer != 0) {
    if (current == newer || stored.prev() != beforeNewer) return 0;
    place.stale = current;
    place.stalePrev = newer;
    place.staleEntry = stored;
    return current;
  }
  const int32_t x = stored.prev();
  if (x < 1 || x > count || x == current) return 0;
  FileEntry candidate;
  ReadRecord(rf, x, candidate.raw.data());
  if (candidate.status() == kFreeRecordMark || candidate.prev() != 0 || candidate.next() != current) {
    return 0;
  }
  place.newHead = x;
  return x;
}

// Along the date list from the newest entry to the first one the new entry
// is not older than. Every link is checked as in WalkNameTree, and each
// entry's prev link must name the entry before it; a link left behind by an
// interrupted insert is noted for CompleteInterruptedLink.
DatePlace WalkDateList(RecordFile& rf, int32_t head, int32_t count, const FileEntry& entry,
                       CompareRoutine compare, KnownRecords* known = nullptr) {
  DatePlace place;
  FileEntry stored;
  FileEntry newerEntry;
  int32_t current = head;
  int32_t beforeNewer = 0;  // the prev link of place.newer
  int32_t steps = 0;
  while (current != 0) {
    if (!ReadLinkedEntry(rf, current, count, steps, stored)) {
      place.damaged = true;
      return place;
    }
    if (stored.prev() != place.newer) {
      int32_t goOn = NoteInterruptedLink(rf, count, place.newer, beforeNewer, current, stored, place);
      if (goOn == 0) {
        place.damaged = true;
        return place;
      }
      if (goOn != current) {
        // The true head: the walk starts again from it (its prev link is 0).
        current = goOn;
        steps = 0;
        continue;
      }
    }
    if (compare(entry, stored) != 0) break;
    beforeNewer = place.newer;
    place.newer = current;
    if (known != nullptr) newerEntry = stored;
    current = stored.next();
  }
  place.older = current;
  if (known != nullptr) {
    known->Keep(place.newer, newerEntry);
    if (current != 0) known->Keep(current, stored);
  }
  return place;
}

// Makes the write the interrupted insert missed, before the new entry's own
// links. Returns whether the index header changed.
bool CompleteInterruptedLink(RecordFile& rf, IndexHeader& h, DatePlace& place,
                             KnownRecords& known) {
  if (place.stale != 0) {
    known.Keep(place.stale, place.staleEntry);
    FileEntry& stale = known.Get(rf, place.stale);
    stale.setPrev(place.stalePrev);
    WriteRecord(rf, place.stale, stale.raw.data());
  }
  if (place.newHead == 0) return false;
  h.dateHead = place.newHead;
  return true;
}

// The new record n becomes the child of the search's last record.
void LinkIntoNameTree(RecordFile& rf, IndexHeader& h, const SearchResult& found, int32_t n,
                      KnownRecords& known) {
  if (found.last == 0) {
    h.nameRoot = n;
    return;
  }
  FileEntry& parent = known.Get(rf, found.last);
  if (found.result == 0) {
    parent.setLeft(n);
  } else {
    parent.setRight(n);
  }
  WriteRecord(rf, found.last, parent.raw.data());
}

// Points the neighbours of record n in the date list at it. Returns whether
// the index header changed (n is the new head).
bool LinkIntoDateList(RecordFile& rf, IndexHeader& h, const DatePlace& place, int32_t n,
                      KnownRecords& known) {
  bool headChanged = false;
  if (place.newer != 0) {
    FileEntry& newer = known.Get(rf, place.newer);
    newer.setNext(n);
    WriteRecord(rf, place.newer, newer.raw.data());
  } else {
    h.dateHead = n;
    headChanged = true;
  }
  if (place.older != 0) {
    FileEntry& older = known.Get(rf, place.older);
    older.setPrev(n);
    WriteRecord(rf, place.older, older.raw.data());
  }
  return headChanged;
}

}  // namespace

// ---- FileEntry

uint8_t FileEntry::status() const { return GetU8(raw.data(), kStatus); }
int32_t FileEntry::left() const { return GetI32(raw.data(), kLeft); }
int32_t FileEntry::right() const { return GetI32(raw.data(), kRight); }
int32_t FileEntry::prev() const { return GetI32(raw.data(), kPrev); }
int32_t FileEntry::next() const { return GetI32(raw.data(), kNext); }
std::string FileEntry::fileName() const { return GetPString(raw.data(), kFileName, kFileNameMax); }
std::string FileEntry::description() const {
  return GetPString(raw.data(), kEntryDescription, kDescriptionMax);
}
std::string_view FileEntry::fileNameView() const {
  return {reinterpret_cast<const char*>(raw.data() + kFileName + 1),
          std::min<size_t>(raw[kFileName], kFileNameMax)};
}
std::string_view FileEntry::descriptionView() const {
  return {reinterpret_cast<const char*>(raw.data() + kEntryDescription + 1),
          std::min<size_t>(raw[kEntryDescription], kDescriptionMax)};
}
int32_t FileEntry::sizeBlocks() const { return GetI32(raw.data(), kSizeBlocks); }
int32_t FileEntry::uploader() const { return GetI32(raw.data(), kUploader); }
PackedDate FileEntry::dateAdded() const { return GetPackedDate(raw.data(), kDateAdded); }
int32_t FileEntry::downloads() const { return GetI32(raw.data(), kDownloads); }
std::array<uint8_t, 3> FileEntry::textDigest() const {
  return {raw[kTextDigest], raw[kTextDigest + 1], raw[kTextDigest + 2]};
}
uint8_t FileEntry::starFlag() const { return GetU8(raw.data(), kStarFlag); }

void FileEntry::setStatus(uint8_t v) { PutU8(raw.data(), kStatus, v); }
void FileEntry::setLeft(int32_t v) { PutI32(raw.data(), kLeft, v); }
void FileEntry::setRight(int32_t v) { PutI32(raw.data(), kRight, v); }
void FileEntry::setPrev(int32_t v) { PutI32(raw.data(), kPrev, v); }
void FileEntry::setNext(int32_t v) { PutI32(raw.data(), kNext, v); }
void FileEntry::setFileName(const std::string& v) {
  PutPString(raw.data(), kFileName, kFileNameMax, v);
}
void FileEntry::setDescription(const std::string& v) {
  PutPString(raw.data(), kEntryDescription, kDescriptionMax, v);
}
void FileEntry::setSizeBlocks(int32_t v) { PutI32(raw.data(), kSizeBlocks, v); }
void FileEntry::setUploader(int32_t v) { PutI32(raw.data(), kUploader, v); }
void FileEntry::setDateAdded(const PackedDate& v) { PutPackedDate(raw.data(), kDateAdded, v); }
void FileEntry::setDownloads(int32_t v) { PutI32(raw.data(), kDownloads, v); }
void FileEntry::setTextDigest(const std::array<uint8_t, 3>& v) {
  std::copy(v.begin(), v.end(), raw.begin() + kTextDigest);
}
void FileEntry::setStarFlag(uint8_t v) { PutU8(raw.data(), kStarFlag, v); }

// ---- DirectoryHeader

int32_t DirectoryHeader::nameRoot() const { return GetI32(raw.data(), kNameRoot); }
int32_t DirectoryHeader::dateHead() const { return GetI32(raw.data(), kDateHead); }
int32_t DirectoryHeader::entryCount() const { return GetI32(raw.data(), kEntryCount); }
uint8_t DirectoryHeader::accessLevel() const { return GetU8(raw.data(), kAccessLevel); }
uint32_t DirectoryHeader::accessFlags() const { return GetU32(raw.data(), kAccessFlags); }
std::string DirectoryHeader::description() const {
  return GetPString(raw.data(), kHeaderDescription, kDescriptionMax);
}
std::string DirectoryHeader::filePath() const {
  return GetPString(raw.data(), kFilePath, kFilePathMax);
}
uint8_t DirectoryHeader::readOnly() const { return GetU8(raw.data(), kReadOnly); }
uint8_t DirectoryHeader::writeOnly() const { return GetU8(raw.data(), kWriteOnly); }
uint16_t DirectoryHeader::freeKilobytes() const { return GetU16(raw.data(), kFreeKilobytes); }
int16_t DirectoryHeader::valueTenths() const { return GetI16(raw.data(), kValueTenths); }
uint32_t DirectoryHeader::scanFlags() const { return GetU32(raw.data(), kScanFlags); }

// ---- the module

void InitDirectoryModule() {
  if (gDirectory.file.isOpen) CloseRecordFile(gDirectory.file);
  gDirectory.file = RecordFile{};
  gDirectory.header = DirectoryHeader{};
  gDirectory.areaName.clear();
  // Closing at exit also releases a region lock still held.
  InstallExitHandler([] { CloseDirectory(); });
}

FileDirectory& OpenedDirectory() { return gDirectory; }

bool OpenDirectory(const std::string& areaName) {
  CloseDirectory();
  FileArea* area = FindFileArea(areaName);
  if (area == nullptr) return false;
  return OpenDirectory(*area);
}

bool OpenDirectory(FileArea& found) {
  CloseDirectory();
  FileArea* area = &found;

  gDirectory.file = RecordFile{};
  // The area's own name: FindFileArea also answers to a prefix of it.
  gDirectory.file.file.path = area->dirFilePath + area->name + ".SL2";
  if (!OpenRecordFile(gDirectory.file, kFileEntrySize)) {
    // A missing file is an area without entries yet; anything else (a drive
    // without mapping, no permission) is the sysop's to fix.
    const int error = gDirectory.file.openError;
    if (error != dos::kOk && error != dos::kFileNotFound && error != dos::kLockViolation) {
      SysopFileFailure("the directory file of area " + area->name + " cannot be opened at",
                       gDirectory.file.file.path, error);
    }
    return false;
  }
  if (gDirectory.file.recordSize != kFileEntrySize ||
      gDirectory.file.firstRecordOffset <
          static_cast<int32_t>(kIndexHeaderOffset + kDirectoryHeaderSize)) {
    CloseRecordFile(gDirectory.file);
    return false;
  }
  gDirectory.areaName = area->name;
  ReadBlock(gDirectory.file.file, gDirectory.header.raw.data(), kIndexHeaderOffset,
            kDirectoryHeaderSize);

  const DirectoryHeader& h = gDirectory.header;
  area->description = h.description();
  area->accessLevel = h.accessLevel();
  area->accessFlags = h.accessFlags();
  // Held as FILEDIR.SL2's paths are, so the upload directory and its abort
  // path keep their separator whichever file last set them.
  area->filePath = h.filePath();
  NormalizeAreaPath(area->filePath);
  area->readOnly = h.readOnly();
  area->writeOnly = h.writeOnly();
  area->freeKilobytes = h.freeKilobytes();
  area->valueTenths = h.valueTenths();
  return true;
}

void CloseDirectory() {
  if (gDirectory.file.isOpen) CloseRecordFile(gDirectory.file);
}

namespace {

// One read that comes back whole shows that the record lies within the
// file, so the usual read of a long walk needs no size query first. Anything
// else (a short read, an error, an odd record size) is left to the full path.
bool ReadWholeEntry(int32_t n, FileEntry& entry) {
  RecordFile& rf = gDirectory.file;
  if (!rf.file.open() || rf.recordSize != entry.raw.size()) return false;
  const int64_t position = int64_t{rf.firstRecordOffset} + int64_t{n - 1} * rf.recordSize;
  if (rf.firstRecordOffset < 0 || position + rf.recordSize > INT32_MAX) return false;
  return rf.file.handle.ReadExactly(static_cast<uint32_t>(position), entry.raw.data(),
                                    rf.recordSize) == dos::kOk;
}

}  // namespace

void ReadEntry(int32_t n, FileEntry& entry) {
  if (gDirectory.file.isOpen && n >= 1 && ReadWholeEntry(n, entry)) return;
  if (!gDirectory.file.isOpen || n < 1 || n > RecordCount(gDirectory.file)) {
    entry.raw.fill(0);
    return;
  }
  ReadRecord(gDirectory.file, n, entry.raw.data());
}

int32_t NewestEntry() {
  if (!gDirectory.file.isOpen) return 0;
  return ReadIndexHeader(gDirectory.file).dateHead;
}

// One locked step: the search of both indexes first, so that a damaged
// index is found before anything is written; then the record and its links.
int32_t AddEntry(FileEntry& entry) {
  RecordFile& rf = gDirectory.file;
  if (!UsableIndexFile(rf)) return 0;
  RecordFileLock lock(rf);
  if (!lock.held()) return 0;

  // Both headers in one read: the allocation below works from the record
  // file's header as read here, under the lock.
  IndexHeader h = ReadBothHeaders(rf);
  int32_t count = RecordCount(rf);
  KnownRecords known;
  SearchResult byName = WalkNameTree(rf, h.nameRoot, count, entry, CompareNames, &known);
  if (byName.damaged || byName.result == 1) return 0;
  DatePlace byDate = WalkDateList(rf, h.dateHead, count, entry, CompareEntryDates, &known);
  if (byDate.damaged) return 0;
  int32_t n = AllocateRecord(rf, true);
  if (n < 1) return 0;

  entry.setStatus(0);
  entry.setLeft(0);
  entry.setRight(0);
  entry.setPrev(byDate.newer);
  entry.setNext(byDate.older);
  CompleteInterruptedLink(rf, h, byDate, known);
  WriteRecord(rf, n, entry.raw.data());
  LinkIntoNameTree(rf, h, byName, n, known);
  LinkIntoDateList(rf, h, byDate, n, known);
  h.entryCount = CountOneMore(h.entryCount);
  WriteIndexHeader(rf, h);
  return n;
}

std::array<uint8_t, 3> DigestText(const std::string& text) {
  std::array<uint8_t, 3> b{};
  size_t i = 0;
  for (unsigned char c : text) {
    b[i] = static_cast<uint8_t>(b[i] + c);
    if (b[i] % 2 == 0) i = (i + 1) % 3;
  }
  return b;
}

int CompareNames(const FileEntry& key, const FileEntry& stored) {
  // Straight from the length-prefixed fields: byte-wise, unsigned, and a
  // prefix ranks before the longer name.
  size_t keyLength = std::min<size_t>(key.raw[kFileName], kFileNameMax);
  size_t storedLength = std::min<size_t>(stored.raw[kFileName], kFileNameMax);
  const uint8_t* a = key.raw.data() + kFileName + 1;
  const uint8_t* b = stored.raw.data() + kFileName + 1;
  size_t shorter = std::min(keyLength, storedLength);
  for (size_t i = 0; i < shorter; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? 0 : 2;
  }
  if (keyLength == storedLength) return 1;
  return keyLength < storedLength ? 0 : 2;
}

int CompareEntryDates(const FileEntry& key, const FileEntry& stored) {
  int32_t d = DateDiff(key.dateAdded(), stored.dateAdded());
  if (d < 0) return 0;
  return d == 0 ? 1 : 2;
}

SearchResult SearchByName(RecordFile& rf, FileEntry& key, CompareRoutine compare) {
  if (!UsableIndexFile(rf)) {
    SearchResult refused;
    refused.damaged = true;
    return refused;
  }
  IndexHeader h = ReadIndexHeader(rf);
  return WalkNameTree(rf, h.nameRoot, RecordCount(rf), key, compare);
}

int32_t InsertByName(RecordFile& rf, FileEntry& entry, CompareRoutine compare, int32_t n) {
  if (!UsableIndexFile(rf)) return 0;
  RecordFileLock lock(rf);
  if (!lock.held()) return 0;
  IndexHeader h = ReadIndexHeader(rf);
  int32_t count = RecordCount(rf);
  SearchResult found = WalkNameTree(rf, h.nameRoot, count, entry, compare);
  if (found.damaged || found.result == 1 || n < 0 || n > count) return 0;
  if (n == 0) n = AllocateRecord(rf);
  if (n < 1) return 0;
  entry.setStatus(0);
  entry.setLeft(0);
  entry.setRight(0);
  WriteRecord(rf, n, entry.raw.data());
  KnownRecords known;
  LinkIntoNameTree(rf, h, found, n, known);
  h.entryCount = CountOneMore(h.entryCount);
  WriteIndexHeader(rf, h);
  return n;
}

int32_t InsertByDate(RecordFile& rf, FileEntry& entry, CompareRoutine compare, int32_t n) {
  if (!UsableIndexFile(rf)) return 0;
  RecordFileLock lock(rf);
  if (!lock.held()) return n;
  IndexHeader h = ReadIndexHeader(rf);
  int32_t count = RecordCount(rf);
  DatePlace place = WalkDateList(rf, h.dateHead, count, entry, compare);
  if (place.damaged || n < 0 || n > count || n == place.newer || n == place.older) return 0;
  if (n == 0) n = AllocateRecord(rf);
  if (n < 1) return 0;
  entry.setStatus(0);
  entry.setPrev(place.newer);
  entry.setNext(place.older);
  KnownRecords known;
  bool headChanged = CompleteInterruptedLink(rf, h, place, known);
  WriteRecord(rf, n, entry.raw.data());
  if (LinkIntoDateList(rf, h, place, n, known) || headChanged) WriteIndexHeader(rf, h);
  return n;
}

}  // namespace korvante
