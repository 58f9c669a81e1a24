// The mending of korvante-check --repair, on the file's bytes. Like the
// check, it reads every field from its offset with code of its own.
#include "tools/check/repair.h"

#include <algorithm>
#include <set>
#include <utility>

#include "tools/fixture/layout.h"

namespace korvante::check {

namespace {

namespace rf = fixture::layout::record_file;
namespace ix = fixture::layout::index;
namespace fd = fixture::layout::file_dir;
namespace dir = fixture::layout::directory;

class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t>& b) : b_(b) {}
  int32_t I32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b_[at + i];
    return static_cast<int32_t>(v);
  }
  void Put32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
      b_[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  uint8_t U8(size_t at) const { return b_[at]; }
  void Put8(size_t at, uint8_t v) { b_[at] = v; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8); }

 private:
  std::vector<uint8_t>& b_;
};

std::string Rec(int32_t n) { return "record " + std::to_string(n); }

// One repair of one file: the bytes, the changes made so far and what the
// walks found of each index.
struct Repair {
  Repair(std::vector<uint8_t>& bytes, FileKind kind)
      : b(bytes), size(bytes.size()), directory(kind == FileKind::kDirectory) {}

  size_t At(int32_t n) const {
    return static_cast<size_t>(first) + static_cast<size_t>(n - 1) * recordSize;
  }
  bool Valid(int32_t n) const { return n >= 1 && n <= count; }
  bool MarkedFree(int32_t n) const { return b.U8(At(n)) == ix::kFreeMark; }
  std::string NameOf(int32_t n) const {
    std::string text;
    const size_t length = std::min<size_t>(b.U8(At(n) + ix::kName), dir::kFileNameMax);
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(b.U8(At(n) + ix::kName + 1 + i));
    return text;
  }
  std::vector<uint8_t> PerRecord() const { return std::vector<uint8_t>(count + 1u, 0); }

  Bytes b;
  const size_t size;
  const bool directory;
  std::vector<std::string> changes;
  uint16_t recordSize = 0;
  int32_t first = 0;
  int32_t count = 0;
  // The name tree: its members, and whether every link in it was sound.
  std::vector<uint8_t> inTree;
  int32_t treeEntries = 0;
  bool treeSound = true;
  // The date list: the records the next links reach from the head, in order,
  // up to the first link that leads nowhere sound; whether that walk ended
  // at a zero link.
  std::vector<int32_t> order;
  std::vector<uint8_t> inDates;
  bool wholeList = false;
  // Whether the date list is whole and holds only entries of the name tree,
  // once mended: then a record neither index holds belongs to no entry.
  bool datesSound = true;
};

// A header that does not say where the records are settles nothing.
bool ReadHeaders(Repair& rp) {
  const size_t minFirst = rp.directory ? dir::kFirstRecord : fd::kFirstRecord;
  if (rp.size < minFirst) return false;
  rp.recordSize = rp.b.U16(rf::kRecordSize);
  rp.first = rp.b.I32(rf::kFirstRecord);
  if (rp.directory ? rp.recordSize != dir::kRecordSize
                   : (rp.recordSize < ix::kName + 9 || rp.recordSize > fd::kRecordSize)) {
    return false;
  }
  if (rp.first < static_cast<int32_t>(minFirst) || static_cast<size_t>(rp.first) > rp.size) {
    return false;
  }
  rp.count = static_cast<int32_t>((rp.size - static_cast<size_t>(rp.first)) / rp.recordSize);
  rp.inTree = rp.PerRecord();
  rp.inDates = rp.PerRecord();
  return true;
}

void WalkNameTree(Repair& rp) {
  std::vector<int32_t> stack;
  if (rp.b.I32(ix::kNameRoot) != 0) stack.push_back(rp.b.I32(ix::kNameRoot));
  while (!stack.empty()) {
    const int32_t n = stack.back();
    stack.pop_back();
    if (!rp.Valid(n) || rp.inTree[n] || rp.MarkedFree(n)) {
      rp.treeSound = false;
      if (!rp.Valid(n) || rp.inTree[n]) continue;
    }
    rp.inTree[n] = 1;
    ++rp.treeEntries;
    for (size_t link : {ix::kLeft, ix::kRight}) {
      if (int32_t child = rp.b.I32(rp.At(n) + link); child != 0) stack.push_back(child);
    }
  }
}

// Links record x into a sound name tree as a leaf, unless its name is there
// already; false when it cannot go in.
bool LinkIntoNameTree(Repair& rp, int32_t x) {
  if (!rp.treeSound || rp.b.I32(rp.At(x) + ix::kLeft) != 0 || rp.b.I32(rp.At(x) + ix::kRight) != 0)
    return false;
  const std::string key = rp.NameOf(x);
  size_t link = ix::kNameRoot;
  int32_t parent = 0;
  for (int32_t n = rp.b.I32(ix::kNameRoot); n != 0; n = rp.b.I32(link)) {
    const int c = CompareNames(key, rp.NameOf(n));
    if (c == 0) return false;
    parent = n;
    link = rp.At(n) + (c < 0 ? ix::kLeft : ix::kRight);
  }
  rp.b.Put32(link, x);
  rp.inTree[x] = 1;
  ++rp.treeEntries;
  rp.changes.push_back(Rec(x) + " linked into the name tree " +
                       (parent == 0 ? std::string("as its root") : "under " + Rec(parent)));
  return true;
}

void WalkDateList(Repair& rp) {
  std::set<int32_t> seen;
  int32_t n = rp.b.I32(ix::kDateHead);
  while (n != 0 && rp.Valid(n) && !rp.MarkedFree(n) && seen.insert(n).second) {
    rp.order.push_back(n);
    n = rp.b.I32(rp.At(n) + ix::kNext);
  }
  rp.wholeList = n == 0;
  for (int32_t m : rp.order) rp.inDates[m] = 1;
}

// An insert cut short after it had set the prev link of the entry that was
// to follow it: record x, in use and in no list, whose own links name the
// entry before that one and that one. It goes in there, and into the name
// tree when it is not there yet.
void LinkInterruptedInserts(Repair& rp) {
  for (size_t i = 0; i < rp.order.size(); ++i) {
    const int32_t before = i == 0 ? 0 : rp.order[i - 1];
    const int32_t n = rp.order[i];
    const int32_t x = rp.b.I32(rp.At(n) + ix::kPrev);
    if (x == before || !rp.Valid(x) || rp.inDates[x] || rp.MarkedFree(x) ||
        rp.b.I32(rp.At(x) + ix::kPrev) != before || rp.b.I32(rp.At(x) + ix::kNext) != n) {
      continue;
    }
    if (!rp.inTree[x] && !LinkIntoNameTree(rp, x)) continue;
    rp.b.Put32(before == 0 ? ix::kDateHead : rp.At(before) + ix::kNext, x);
    rp.changes.push_back(
        (before == 0
             ? "date head " + std::to_string(n) + " -> " + std::to_string(x)
             : Rec(before) + " next link " + std::to_string(n) + " -> " + std::to_string(x)) +
        " (" + Rec(x) + " was being linked in before " + Rec(n) + ", which names it as its prev)");
    rp.order.insert(rp.order.begin() + static_cast<long>(i), x);
    rp.inDates[x] = 1;
    ++i;
  }
}

void SetPrevLinks(Repair& rp) {
  int32_t before = 0;
  for (int32_t n : rp.order) {
    const int32_t prev = rp.b.I32(rp.At(n) + ix::kPrev);
    if (prev != before) {
      rp.b.Put32(rp.At(n) + ix::kPrev, before);
      rp.changes.push_back(Rec(n) + " prev link " + std::to_string(prev) + " -> " +
                           std::to_string(before) + " (from the next links)");
    }
    before = n;
  }
}

// Links r into the whole date list where its date goes: ahead of the first
// entry not newer than it, as the door inserts.
void LinkByDate(Repair& rp, int32_t r) {
  auto day = [&](int32_t n) {
    const size_t d = rp.At(n) + dir::kDateAdded;
    return DayNumberOf(rp.b.U8(d), rp.b.U8(d + 1), rp.b.U8(d + 2));
  };
  size_t i = 0;
  while (i < rp.order.size() && day(rp.order[i]) > day(r)) ++i;
  const int32_t p = i == 0 ? 0 : rp.order[i - 1];
  const int32_t q = i == rp.order.size() ? 0 : rp.order[i];
  rp.b.Put32(p == 0 ? ix::kDateHead : rp.At(p) + ix::kNext, r);
  rp.b.Put32(rp.At(r) + ix::kPrev, p);
  rp.b.Put32(rp.At(r) + ix::kNext, q);
  if (q != 0) rp.b.Put32(rp.At(q) + ix::kPrev, r);
  rp.order.insert(rp.order.begin() + static_cast<long>(i), r);
  rp.inDates[r] = 1;
  rp.changes.push_back(Rec(r) + " linked into the date list between " +
                       (p == 0 ? std::string("the head") : Rec(p)) + " and " +
                       (q == 0 ? std::string("the end") : Rec(q)) + " (where its date goes)");
}

// An entry of a sound name tree that a whole date list lacks (an insert cut
// short before its date links) goes in at the place its date gives.
void LinkTreeEntriesMissingDates(Repair& rp) {
  if (!rp.wholeList || !rp.treeSound) return;
  for (int32_t r = 1; r <= rp.count; ++r) {
    if (rp.inTree[r] && !rp.inDates[r] && !rp.MarkedFree(r)) LinkByDate(rp, r);
  }
}

// Whether record x's own date links name a place of the list: the entries
// it was to go between, in order, or the empty list when both are 0.
bool LinksNameAPlace(const Repair& rp, int32_t x) {
  const int32_t p = rp.b.I32(rp.At(x) + ix::kPrev);
  const int32_t q = rp.b.I32(rp.At(x) + ix::kNext);
  if (p == 0 && q == 0) return rp.order.empty();
  if ((p != 0 && (!rp.Valid(p) || !rp.inDates[p])) || (q != 0 && (!rp.Valid(q) || !rp.inDates[q])))
    return false;
  if (p == 0 || q == 0) return true;
  auto place = [&](int32_t n) { return std::find(rp.order.begin(), rp.order.end(), n); };
  return place(p) < place(q);
}

// A complete entry that no index holds: in use, a name of printable
// characters that is not only dots, a date, no tree links yet and date
// links naming a place of the list. An insert killed between writing the
// record and its first link leaves one; it is the upload the node had
// logged and credited, so it is linked in rather than freed.
bool IsCompleteEntry(const Repair& rp, int32_t x) {
  if (rp.MarkedFree(x) || rp.b.U8(rp.At(x) + ix::kStatus) != 0) return false;
  const uint8_t length = rp.b.U8(rp.At(x) + ix::kName);
  if (length == 0 || length > dir::kFileNameMax) return false;
  const std::string name = rp.NameOf(x);
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  if (name.find_first_not_of('.') == std::string::npos) return false;
  const size_t d = rp.At(x) + dir::kDateAdded;
  if (DayNumberOf(rp.b.U8(d), rp.b.U8(d + 1), rp.b.U8(d + 2)) == kNoDay) return false;
  return LinksNameAPlace(rp, x);
}

void AdoptCompleteEntries(Repair& rp) {
  if (!rp.wholeList || !rp.treeSound) return;
  for (int32_t x = 1; x <= rp.count; ++x) {
    if (rp.inTree[x] || rp.inDates[x] || !IsCompleteEntry(rp, x)) continue;
    // A name another entry holds by now leaves the record to the free list.
    if (!LinkIntoNameTree(rp, x)) continue;
    LinkByDate(rp, x);
    rp.changes.push_back(Rec(x) + " adopted: a complete entry \"" + rp.NameOf(x) +
                         "\" that an insert cut short had written but not linked");
  }
}

void MendEntryCount(Repair& rp) {
  const int32_t entryCount = rp.b.I32(ix::kEntryCount);
  if (rp.treeSound && entryCount != rp.treeEntries) {
    rp.b.Put32(ix::kEntryCount, rp.treeEntries);
    rp.changes.push_back("entryCount " + std::to_string(entryCount) + " -> " +
                         std::to_string(rp.treeEntries) + " (the entries of the name tree)");
  }
}

void RepairDateList(Repair& rp) {
  WalkDateList(rp);
  LinkInterruptedInserts(rp);
  SetPrevLinks(rp);
  LinkTreeEntriesMissingDates(rp);
  AdoptCompleteEntries(rp);
  rp.datesSound = rp.wholeList;
  for (int32_t n : rp.order) rp.datesSound = rp.datesSound && rp.inTree[n];
  MendEntryCount(rp);
}

bool Indexed(const Repair& rp, int32_t n) { return rp.inTree[n] || rp.inDates[n]; }

// The free list is sound when every link leads, without a repeat, to a
// record marked free that no index holds; otherwise it is rebuilt from the
// records marked free that no index holds. Returns the records on it.
std::vector<uint8_t> MendFreeList(Repair& rp) {
  bool sound = true;
  std::vector<uint8_t> seen = rp.PerRecord();
  for (int32_t n = rp.b.I32(rf::kFreeHead); n != 0; n = rp.b.I32(rp.At(n) + ix::kFreeNext)) {
    sound = rp.Valid(n) && !seen[n] && rp.MarkedFree(n) && !Indexed(rp, n);
    if (!sound) break;
    seen[n] = 1;
  }
  if (sound) return seen;
  std::vector<int32_t> free;
  for (int32_t n = 1; n <= rp.count; ++n) {
    if (rp.MarkedFree(n) && !Indexed(rp, n)) free.push_back(n);
  }
  for (size_t i = 0; i < free.size(); ++i) {
    rp.b.Put8(rp.At(free[i]) + 1, 0);
    rp.b.Put32(rp.At(free[i]) + ix::kFreeNext, i + 1 < free.size() ? free[i + 1] : 0);
  }
  const int32_t oldHead = rp.b.I32(rf::kFreeHead);
  rp.b.Put32(rf::kFreeHead, free.empty() ? 0 : free.front());
  rp.changes.push_back("free list rebuilt (head " + std::to_string(oldHead) + " -> " +
                       std::to_string(free.empty() ? 0 : free.front()) + "): the " +
                       std::to_string(free.size()) + " records marked free that no index holds");
  std::vector<uint8_t> onList = rp.PerRecord();
  for (int32_t n : free) onList[n] = 1;
  return onList;
}

std::string RecordNumbers(const std::vector<int32_t>& records) {
  std::string which;
  for (size_t i = 0; i < records.size() && i < 20; ++i) {
    which += (i == 0 ? "" : ", ") + std::to_string(records[i]);
  }
  if (records.size() > 20) which += ", ...";
  return which;
}

// With both indexes sound, a record that neither holds and that is not free
// is left over from an insert cut short before its entry was linked: it goes
// on the free list, to be used again.
void FreeLooseRecords(Repair& rp, const std::vector<uint8_t>& onList) {
  if (!rp.treeSound || !rp.datesSound) return;
  std::vector<int32_t> loose;
  for (int32_t n = 1; n <= rp.count; ++n) {
    if (!Indexed(rp, n) && !onList[n]) loose.push_back(n);
  }
  for (auto n = loose.rbegin(); n != loose.rend(); ++n) {
    rp.b.Put8(rp.At(*n), ix::kFreeMark);
    rp.b.Put8(rp.At(*n) + 1, 0);
    rp.b.Put32(rp.At(*n) + ix::kFreeNext, rp.b.I32(rf::kFreeHead));
    rp.b.Put32(rf::kFreeHead, *n);
  }
  if (!loose.empty()) {
    rp.changes.push_back(
        std::to_string(loose.size()) + (loose.size() == 1 ? " record" : " records") +
        " put on the free list, neither indexed nor free (" + RecordNumbers(loose) + ")");
  }
}

}  // namespace

std::vector<std::string> RepairIndexedFile(std::vector<uint8_t>& bytes, FileKind kind) {
  Repair rp(bytes, kind);
  if (!ReadHeaders(rp)) return {};
  WalkNameTree(rp);
  if (rp.directory) RepairDateList(rp);
  FreeLooseRecords(rp, MendFreeList(rp));
  return rp.changes;
}

}  // namespace korvante::check
