// An area's directory file: FileEntry records indexed by a name tree and a
// newest-first date list, shared with the BBS and its other nodes.
#include "bbsdata/directory.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "bbsdata/file_areas.h"
#include "platform/exit.h"
#include "platform/sysop_log.h"

namespace korvante {

namespace {

FileDirectory gDirectory;

// The comparison routines of the index walks: 0 key before the stored
// record, 1 equal, 2 after.
using CompareRoutine = int (*)(const FileEntry& key, const FileEntry& stored);

struct SearchResult {
  int32_t last = 0;
  int result = 0;
  // The walk met a link outside the file, a free record or a cycle: the tree
  // is damaged and nothing may be linked into it.
  bool damaged = false;
};

IndexHeader ReadIndexHeader(RecordFile& rf) {
  uint8_t bytes[kIndexHeaderSize];
  ReadOwnerBlock(rf, 0, bytes, kIndexHeaderSize);
  return DecodeIndexHeader(bytes);
}

// The record file's header (into rf.header) and the index header after it.
IndexHeader ReadBothHeaders(RecordFile& rf) {
  uint8_t bytes[kIndexHeaderSize];
  ReadHeaderAndOwnerBlock(rf, bytes, kIndexHeaderSize);
  return DecodeIndexHeader(bytes);
}

void WriteIndexHeader(RecordFile& rf, const IndexHeader& h) {
  assert(HoldsLock(rf));
  uint8_t bytes[kIndexHeaderSize];
  EncodeIndexHeader(h, bytes);
  WriteOwnerBlock(rf, 0, bytes, kIndexHeaderSize);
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
  return rf.isOpen && rf.recordSize == kFileEntrySize && OwnerBlockSize(rf) >= kIndexHeaderSize;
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
  assert(HoldsLock(rf));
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
  assert(HoldsLock(rf));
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
  assert(HoldsLock(rf));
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
      OwnerBlockSize(gDirectory.file) < kDirectoryHeaderSize) {
    CloseRecordFile(gDirectory.file);
    return false;
  }
  gDirectory.areaName = area->name;
  ReadOwnerBlock(gDirectory.file, 0, gDirectory.header.raw.data(), kDirectoryHeaderSize);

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

void ReadEntry(int32_t n, FileEntry& entry) {
  // One read that comes back whole shows that the record lies within the
  // file, so the usual read of a long walk needs no size query first.
  // Anything else (a short read, an error, an odd record size) takes the
  // full path.
  RecordFile& rf = gDirectory.file;
  if (rf.isOpen && rf.recordSize == entry.raw.size() && ReadWholeRecord(rf, n, entry.raw.data())) {
    return;
  }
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

}  // namespace korvante
