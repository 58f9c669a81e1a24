// An area's directory file: FileEntry records indexed by a name tree and a
// newest-first date list, shared with the BBS and its other nodes.
#include "bbsdata/directory.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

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

// An insert cut short (the node was killed between two of its writes), as
// the date walk meets it. Two such states are certain:
//  - kStalePrev: `record` follows `newer` (newer's next link names it) but
//    its prev link still names the entry before newer: newer was linked in
//    front of it and its prev link never written (an older order of writes);
//  - kPending: `older`'s prev link names `record`, an entry in use that is
//    not in the list, whose own links name `newer` (0: none, it was to be
//    the head) and `older`: it was being linked in between.
struct Interruption {
  enum Kind { kNone, kStalePrev, kPending } kind = kNone;
  int32_t newer = 0;
  int32_t record = 0;
  int32_t older = 0;
};

// Where a new entry goes in the date list: between `newer` and `older`.
struct DatePlace {
  int32_t newer = 0;
  int32_t older = 0;
  bool damaged = false;
  // Set when the walk stopped at an interrupted insert, to be mended first.
  Interruption cut;
};

// The index routines work on 256-byte records only: the buffers hold no more.
bool UsableIndexFile(const RecordFile& rf) {
  return rf.isOpen && rf.recordSize == kFileEntrySize && OwnerBlockSize(rf) >= kIndexHeaderSize;
}

// One step of a walk: reads record current into stored, false when the link
// or the record shows damage.
bool ReadLinkedEntry(RecordFile& rf, int32_t current, int32_t count, int32_t& steps,
                     FileEntry& stored) {
  if (current < 1 || current > count || ++steps > count) return false;
  ReadRecord(rf, current, stored.raw.data());
  return stored.status() != kFreeRecordMark;
}

// Down the name tree from `root`, one record read per level. A walk through
// a damaged file ends, marked damaged: a link outside 1..count, a free
// record, or more steps than the file has records (which only a cycle can
// make) - so the step count alone detects cycles at no extra cost.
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

// Whether the mismatch at `current` (its prev link does not name `newer`,
// the entry before it on the walk) is one an interrupted insert leaves; it
// is noted in *cut. Anything else is damage.
bool NoteInterruption(RecordFile& rf, int32_t count, int32_t newer, int32_t beforeNewer,
                      int32_t current, const FileEntry& stored, Interruption* cut) {
  if (newer != 0 && current != newer && stored.prev() == beforeNewer) {
    *cut = {Interruption::kStalePrev, newer, current, 0};
    return true;
  }
  const int32_t x = stored.prev();
  if (x < 1 || x > count || x == current || x == newer) return false;
  FileEntry candidate;
  ReadRecord(rf, x, candidate.raw.data());
  if (candidate.status() == kFreeRecordMark || candidate.prev() != newer ||
      candidate.next() != current) {
    return false;
  }
  *cut = {Interruption::kPending, newer, x, current};
  return true;
}

// Along the date list from the newest entry to the first one the new entry
// is not older than. Every link is checked as in WalkNameTree, and each
// entry's prev link must name the entry before it; the walk stops at an
// interrupted insert (place.cut), which is mended before anything else.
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
      if (!NoteInterruption(rf, count, place.newer, beforeNewer, current, stored, &place.cut)) {
        place.damaged = true;
      }
      return place;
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

// The number of entries of the name tree from `root`, or -1 when a link of
// it is damaged (as WalkNameTree finds damage). Reads every entry once.
int32_t CountNameTree(RecordFile& rf, int32_t root, int32_t count) {
  std::vector<int32_t> pending;
  if (root != 0) pending.push_back(root);
  FileEntry stored;
  int32_t steps = 0;
  while (!pending.empty()) {
    const int32_t n = pending.back();
    pending.pop_back();
    if (!ReadLinkedEntry(rf, n, count, steps, stored)) return -1;
    if (stored.left() != 0) pending.push_back(stored.left());
    if (stored.right() != 0) pending.push_back(stored.right());
  }
  return steps;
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

// Whether the date list from `from` on ends soundly (every next link inside
// the file, at a record in use, no repeat) without reaching record x: then
// linking x in before `from` cannot close a cycle.
bool RestOfListIsSoundWithout(RecordFile& rf, int32_t count, int32_t from, int32_t x) {
  FileEntry stored;
  int32_t steps = 0;
  for (int32_t n = from; n != 0; n = stored.next()) {
    if (n == x || !ReadLinkedEntry(rf, n, count, steps, stored)) return false;
  }
  return true;
}

// Sets the index header's entry count to the entries of the name tree;
// false (nothing written) when the tree is damaged.
bool RecountEntries(RecordFile& rf, IndexHeader& h, int32_t count) {
  const int32_t entries = CountNameTree(rf, h.nameRoot, count);
  if (entries < 0) return false;
  h.entryCount = entries;
  return true;
}

// Mends an interrupted insert that the date walk met, in an order that
// leaves, when this node too is killed between two of the writes, a state
// the next insert mends the same way. A pending entry goes into the name
// tree (unless it is there), then the index header is written (the entry
// count counted again, the date head when the entry heads the list), then
// the newer entry's next link. A pending entry whose name another entry
// holds by now is not linked in: the prev link that names it is set back,
// which leaves its record to korvante-check --repair (the free list, as its
// name is taken).
// A stale prev link is set after the header. false, with nothing written,
// when the name tree or the rest of the date list is damaged.
bool MendInterruption(RecordFile& rf, IndexHeader& h, int32_t count, const Interruption& cut) {
  assert(HoldsLock(rf));
  KnownRecords known;
  if (cut.kind == Interruption::kStalePrev) {
    if (!RecountEntries(rf, h, count)) return false;
    WriteIndexHeader(rf, h);
    FileEntry& stale = known.Get(rf, cut.record);
    stale.setPrev(cut.newer);
    WriteRecord(rf, cut.record, stale.raw.data());
    return true;
  }
  if (!RestOfListIsSoundWithout(rf, count, cut.older, cut.record)) return false;
  FileEntry key = known.Get(rf, cut.record);
  const bool leaf = key.left() == 0 && key.right() == 0;
  const SearchResult found = WalkNameTree(rf, h.nameRoot, count, key, CompareNames, &known);
  if (found.damaged) return false;
  const bool inTree = found.result == 1 && found.last == cut.record;
  if (!inTree && (found.result == 1 || !leaf)) {
    FileEntry& older = known.Get(rf, cut.older);
    older.setPrev(cut.newer);
    WriteRecord(rf, cut.older, older.raw.data());
    return true;
  }
  if (!inTree) LinkIntoNameTree(rf, h, found, cut.record, known);
  if (!RecountEntries(rf, h, count)) return false;
  if (cut.newer == 0) h.dateHead = cut.record;
  WriteIndexHeader(rf, h);
  if (cut.newer != 0) {
    FileEntry& newer = known.Get(rf, cut.newer);
    newer.setNext(cut.record);
    WriteRecord(rf, cut.newer, newer.raw.data());
  }
  return true;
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

// One locked step. An interrupted insert the date walk meets is mended
// first. Then the search of both indexes, so that a damaged index is found
// before the entry is written; then the record and its links, in an order
// that leaves an insert killed between two writes in a state the next
// insert (or korvante-check --repair) completes: the record, the prev link
// of the entry after it (from then on the walk sees the entry pending), the
// name tree's link, the index header, and last the next link of the entry
// before it.
int32_t AddEntry(FileEntry& entry) {
  RecordFile& rf = gDirectory.file;
  if (!UsableIndexFile(rf)) return 0;
  RecordFileLock lock(rf);
  if (!lock.held()) return 0;

  // Both headers in one read: the allocation below works from the record
  // file's header as read here, under the lock.
  IndexHeader h = ReadBothHeaders(rf);
  const int32_t count = RecordCount(rf);
  KnownRecords known;
  DatePlace byDate = WalkDateList(rf, h.dateHead, count, entry, CompareEntryDates, &known);
  for (int mended = 0; byDate.cut.kind != Interruption::kNone; ++mended) {
    // Every mend links one entry in or sets one link back; a walk that meets
    // more than the file could hold is damage.
    if (mended == count || !MendInterruption(rf, h, count, byDate.cut)) return 0;
    known = KnownRecords{};
    byDate = WalkDateList(rf, h.dateHead, count, entry, CompareEntryDates, &known);
  }
  if (byDate.damaged) return 0;
  SearchResult byName = WalkNameTree(rf, h.nameRoot, count, entry, CompareNames, &known);
  if (byName.damaged || byName.result == 1) return 0;
  const int32_t n = AllocateRecord(rf, true);
  if (n < 1) return 0;

  entry.setStatus(0);
  entry.setLeft(0);
  entry.setRight(0);
  entry.setPrev(byDate.newer);
  entry.setNext(byDate.older);
  WriteRecord(rf, n, entry.raw.data());
  if (byDate.older != 0) {
    FileEntry& older = known.Get(rf, byDate.older);
    older.setPrev(n);
    WriteRecord(rf, byDate.older, older.raw.data());
  }
  LinkIntoNameTree(rf, h, byName, n, known);
  h.entryCount = CountOneMore(h.entryCount);
  if (byDate.newer == 0) h.dateHead = n;
  WriteIndexHeader(rf, h);
  if (byDate.newer != 0) {
    FileEntry& newer = known.Get(rf, byDate.newer);
    newer.setNext(n);
    WriteRecord(rf, byDate.newer, newer.raw.data());
  }
  return n;
}

int ReserveEntryRecords(int count) {
  RecordFile& rf = gDirectory.file;
  if (!UsableIndexFile(rf)) return dos::kOk;
  RecordFileLock lock(rf);
  if (!lock.held()) return dos::kOk;
  return ReserveFreeRecords(rf, count);
}

bool SetEntryDescription(int32_t n, const std::string& fileName, const std::string& description) {
  RecordFile& rf = gDirectory.file;
  if (!rf.isOpen || n < 1 || n > RecordCount(rf)) return false;
  // Under the lock: another node's insert may be writing this record's links.
  RecordFileLock lock(rf);
  if (!lock.held()) return false;
  FileEntry stored;
  ReadRecord(rf, n, stored.raw.data());
  if (stored.status() == kFreeRecordMark || stored.fileName() != fileName) return false;
  stored.setDescription(description);
  WriteRecord(rf, n, stored.raw.data());
  return true;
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
