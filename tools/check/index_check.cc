// The checks of korvante-check. Every field is read here straight from its
// byte offset; nothing of the door's own readers is used.
#include "tools/check/index_check.h"

#include <algorithm>
#include <cstdio>

#include "tools/fixture/layout.h"

namespace korvante::check {

namespace {

// Once this many problems are held, Problem only counts the rest and Finish adds one closing line
// with that count, so a badly damaged file yields at most 201 lines.
constexpr size_t kMaxProblems = 200;

namespace rf = fixture::layout::record_file;
namespace ix = fixture::layout::index;
namespace fd = fixture::layout::file_dir;
namespace dir = fixture::layout::directory;

// Reads little-endian values at absolute byte offsets. It holds a reference, so the bytes must
// outlive it. U8, U16 and I32 do no bounds check: their callers read the headers once the file's
// length is checked, or a record whose number passed Valid.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  // The low byte comes first: 0x38 then 0x01 gives 312.
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8); }
  int32_t I32(size_t at) const {
    // Built up unsigned from the highest byte down, so that a set top bit is shifted without
    // signed overflow. Four 0xFF bytes come out as -1, which Valid rejects as a link.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b_[at + i];
    return static_cast<int32_t>(v);
  }
  uint8_t U8(size_t at) const { return b_[at]; }
  // A length byte and up to max characters; what lies past the end of the
  // bytes is not there.
  std::string Str(size_t at, size_t max) const {
    // This test also keeps the subtraction in the next line from wrapping below zero.
    if (at >= b_.size()) return {};
    // The smallest of three limits wins: with a length byte of 200, a max of 40 and 10 bytes left
    // after the length byte, 10 characters are returned.
    size_t length = std::min<size_t>({b_[at], max, b_.size() - at - 1});
    return std::string(b_.begin() + static_cast<long>(at) + 1,
                       b_.begin() + static_cast<long>(at + 1 + length));
  }

 private:
  const std::vector<uint8_t>& b_;
};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string Rec(int32_t n) { return "record " + std::to_string(n); }

// A stored date as the list shows it: YYYY-MM-DD with the century window.
std::string DateText(const Reader& rd, size_t at) {
  uint8_t year = rd.U8(at), month = rd.U8(at + 1), day = rd.U8(at + 2);
  char text[40];
  // The same test as in DayNumberOf, so a date without a day number is shown as its raw bytes. A
  // day too high for its month is not caught by either.
  if (month < 1 || month > 12 || day == 0) {
    std::snprintf(text, sizeof text, "no date: %u/%u/%u", year, month, day);
  } else {
    // Year bytes 80 and up count from 1900, lower ones from 2000: 95 is 1995 and 5 is 2005.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year >= 80 ? 1900 + year : 2000 + year,
                  month, day);
  }
  return text;
}

}  // namespace

// The order the name tree is checked against: byte by byte, case included, with a name sorting
// before any longer one it begins, as "AB" before "ABC".
int CompareNames(const std::string& a, const std::string& b) {
  size_t shorter = std::min(a.size(), b.size());
  for (size_t i = 0; i < shorter; ++i) {
    // Compared unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Day 1 is 1 January 1987. For 1 March 1988 (88, 3, 1) the sum is 1 + 365 + 31 + 29 = 426. Dates
// of 1980 to 1986 come out as 0 or less, 31 December 1986 being 0. A day past its month's end runs
// on into the next month.
int DayNumberOf(uint8_t year, uint8_t month, uint8_t day) {
  if (month < 1 || month > 12 || day == 0) return kNoDay;
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int fullYear = year >= 80 ? 1900 + year : 2000 + year;
  int days = day;
  for (int y = 1987; y < fullYear; ++y) days += IsLeap(y) ? 366 : 365;
  for (int y = fullYear; y < 1987; ++y) days -= IsLeap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += kLengths[m - 1] + (m == 2 && IsLeap(fullYear) ? 1 : 0);
  return days;
}

// The day number under the older rule: year bytes outside 87..99 and dates without a day number
// all become 0, so entries of 2000 and later tie with one another.
int OldRuleDayNumberOf(uint8_t year, uint8_t month, uint8_t day) {
  if (year < 87 || year > 99) return 0;
  int days = DayNumberOf(year, month, day);
  return days == kNoDay ? 0 : days;
}

namespace {

// One check of one file: the bytes, what the walks have found so far and
// which index each record belongs to.
struct IndexCheck {
  // WalkFreeList sets kFree and the name tree walk sets kTree, replacing kFree where a record is
  // in both. What is still kNone after both walks is loose.
  enum Role : uint8_t { kNone, kFree, kTree };

  IndexCheck(const std::vector<uint8_t>& bytes, FileKind kind)
      : rd(bytes), size(bytes.size()), directory(kind == FileKind::kDirectory) {}

  void Problem(const std::string& text) {
    if (r.problems.size() < kMaxProblems) {
      r.problems.push_back(text);
    } else {
      ++dropped;
    }
  }
  // Records are numbered from 1, so record 1 lies at first itself; with first at 1024 and 256-byte
  // records, record 3 starts at 1536. Needs a Valid n and the values set by CheckHeaders.
  size_t At(int32_t n) const {
    return static_cast<size_t>(first) + static_cast<size_t>(n - 1) * recordSize;
  }
  // 0 fails here too, so the walks test for it first: in a link it means the end, not an error.
  bool Valid(int32_t n) const { return n >= 1 && n <= r.records; }
  void Outside(const std::string& what, int32_t link) {
    // Only links beyond the last record count here, not negative ones, since only those can point
    // into a part of the file that was cut off. It is kept even when the problem text itself is
    // dropped.
    if (link > r.records) highestPastTheEnd = std::max(highestPastTheEnd, link);
    Problem(what + " " + std::to_string(link) + " outside 1.." + std::to_string(r.records));
  }
  std::string NameOf(int32_t n) const {
    return rd.Str(At(n) + ix::kName, directory ? dir::kFileNameMax : fd::kNameMax);
  }

  const Reader rd;
  const size_t size;
  const bool directory;
  CheckResult r;
  size_t dropped = 0;
  // A file cut short: the bytes of its last, incomplete record, and the
  // highest record past the end that a link names.
  uint64_t cutBytes = 0;
  int32_t highestPastTheEnd = 0;
  uint16_t recordSize = 0;
  int32_t first = 0;
  // One longer than the record count, so that a record number is the index; element 0 stays
  // unused.
  std::vector<uint8_t> role;  // a Role per record, from 1
};

// The header's record size and first record; false when the records cannot
// be found from them.
bool CheckHeaders(IndexCheck& ck) {
  const int64_t minFirst = ck.directory ? dir::kFirstRecord : fd::kFirstRecord;
  // Must come before any header field is read, as the reads below rely on these bytes being there.
  if (ck.size < static_cast<size_t>(minFirst)) {
    ck.Problem("file of " + std::to_string(ck.size) + " bytes is shorter than its headers (" +
               std::to_string(minFirst) + " bytes)");
    return false;
  }
  ck.recordSize = ck.rd.U16(rf::kRecordSize);
  ck.first = ck.rd.I32(rf::kFirstRecord);
  if (ck.directory && ck.recordSize != dir::kRecordSize) {
    ck.Problem("record size " + std::to_string(ck.recordSize) + "; directory files have 256");
  }
  // The lower limit leaves room for the start of the name field and keeps the divisions below from
  // dividing by zero.
  if (!ck.directory && (ck.recordSize < ix::kName + 9 || ck.recordSize > fd::kRecordSize)) {
    ck.Problem("record size " + std::to_string(ck.recordSize) + " outside 26..312");
  }
  // A negative offset is caught here, so the unsigned cast in the next test sees only positive
  // values.
  if (ck.first < minFirst) {
    ck.Problem("first record at byte " + std::to_string(ck.first) + ", inside the headers (" +
               std::to_string(minFirst) + " bytes)");
  } else if (static_cast<uint64_t>(ck.first) > ck.size) {
    ck.Problem("first record at byte " + std::to_string(ck.first) + ", past the end of the file (" +
               std::to_string(ck.size) + " bytes)");
  }
  // The size and offset findings are gathered first and then end the check together, because At
  // would give meaningless offsets with either value wrong.
  if (!ck.r.problems.empty()) return false;

  const uint64_t span = ck.size - static_cast<uint64_t>(ck.first);
  // With 1000 bytes after the headers and 256-byte records there are 3 whole records and 232 bytes
  // over.
  if (span % ck.recordSize != 0) {
    // A note unless the links show records are missing (then the cut is the damage).
    ck.cutBytes = span % ck.recordSize;
    // Put at the front because Finish removes the first note when it reports the cut as the damage
    // instead.
    ck.r.notes.insert(ck.r.notes.begin(),
                      std::to_string(ck.cutBytes) + " bytes after the last whole record");
  }
  ck.r.records = static_cast<int32_t>(span / ck.recordSize);
  ck.role.assign(static_cast<size_t>(ck.r.records) + 1, IndexCheck::kNone);
  return true;
}

// Has to run before the name tree walk, which finds records that are in both by the kFree marks
// left here. Each pass marks a new record or stops, so a cycle cannot keep it going.
void WalkFreeList(IndexCheck& ck) {
  std::string from = "free list head";
  int32_t cur = ck.rd.I32(rf::kFreeHead);
  while (cur != 0) {
    if (!ck.Valid(cur)) {
      ck.Outside(from + ": link", cur);
      break;
    }
    if (ck.role[cur] == IndexCheck::kFree) {
      ck.Problem("free list: " + Rec(cur) + " reached twice (a cycle)");
      break;
    }
    ck.role[cur] = IndexCheck::kFree;
    ++ck.r.freeRecords;
    // A wrong status is reported but does not end the walk; the link is still followed.
    if (const uint8_t status = ck.rd.U8(ck.At(cur) + ix::kStatus); status != ix::kFreeMark) {
      ck.Problem(Rec(cur) + " is on the free list but its status is " + std::to_string(status) +
                 ", not 255");
    }
    from = Rec(cur) + " free link";
    cur = ck.rd.I32(ck.At(cur) + ix::kFreeNext);
  }
}

// The name tree in order, with an explicit stack of the records whose left
// side is being walked.
class NameTreeWalk {
 public:
  explicit NameTreeWalk(IndexCheck& ck) : ck_(ck) {}

  // With root 2, left child 1 and right child 3, the stack first holds 2 and 1. Record 1 is
  // visited, then 2, and then 3 is stacked from 2's right link. A bad link ends only its own
  // branch, as the records already stacked are still visited.
  void Run() {
    int32_t cur = ck_.rd.I32(ix::kNameRoot);
    std::string from = "name root";
    for (;;) {
      DescendLeft(cur, from);
      if (stack_.empty()) return;
      const int32_t n = stack_.back();
      stack_.pop_back();
      Visit(n);
      from = Rec(n) + " right link";
      cur = ck_.rd.I32(ck_.At(n) + ix::kRight);
    }
  }

 private:
  // Stacks cur and its left descendants, up to a link that leads nowhere sound.
  void DescendLeft(int32_t cur, std::string from) {
    while (cur != 0) {
      if (!ck_.Valid(cur)) {
        ck_.Outside(from, cur);
        return;
      }
      // Also met when two parents share a child. Since no record is stacked twice, the walk ends
      // on any links.
      if (ck_.role[cur] == IndexCheck::kTree) {
        ck_.Problem(from + " leads to " + Rec(cur) + ", reached twice in the name tree (a cycle)");
        return;
      }
      if (ck_.role[cur] == IndexCheck::kFree) {
        ck_.Problem(Rec(cur) + " is in the name tree and on the free list");
      }
      // Marked when stacked, not when visited, so that a left link back to an ancestor is noticed
      // at once.
      ck_.role[cur] = IndexCheck::kTree;
      ++ck_.r.entries;
      if (ck_.rd.U8(ck_.At(cur) + ix::kStatus) == ix::kFreeMark) {
        ck_.Problem(Rec(cur) + " is in the name tree but its status marks it free");
      }
      stack_.push_back(cur);
      from = Rec(cur) + " left link";
      cur = ck_.rd.I32(ck_.At(cur) + ix::kLeft);
    }
  }

  // Record n in name order: after the name before it, and, in FILEDIR.SL2,
  // one more area.
  void Visit(int32_t n) {
    const std::string name = ck_.NameOf(n);
    // Record numbers start at 1, so 0 means that no name has come before.
    if (previousRecord_ != 0) {
      const int c = CompareNames(previous_, name);
      if (c == 0) {
        ck_.Problem("name tree: " + Rec(n) + " repeats the name \"" + name + "\" of " +
                    Rec(previousRecord_));
      } else if (c > 0) {
        ck_.Problem("name tree out of order: " + Rec(n) + " \"" + name + "\" comes after " +
                    Rec(previousRecord_) + " \"" + previous_ + "\"");
      }
    }
    // Taken over even after a fault, so each name is held only against its direct neighbour: A, C,
    // B, D gives one problem, for B.
    previous_ = name;
    previousRecord_ = n;
    if (ck_.directory) {
      ck_.r.names.push_back(name);
    } else {
      ck_.r.areas.push_back({name, AreaPath(n)});
    }
  }

  // A record shorter than the field holds only its start, or nothing.
  std::string AreaPath(int32_t n) const {
    const size_t recordSize = ck_.recordSize;
    // The length byte takes one byte of what the record has left from the path field on. The
    // comparison comes first because the unsigned subtraction would wrap for a short record.
    const size_t pathMax =
        recordSize > fd::kDirFilePath + 1 ? recordSize - fd::kDirFilePath - 1 : 0;
    if (pathMax == 0) return {};
    // Limiting the length to the record keeps a bad length byte from pulling in bytes of the next
    // one.
    return ck_.rd.Str(ck_.At(n) + fd::kDirFilePath, std::min<size_t>(40, pathMax));
  }

  IndexCheck& ck_;
  std::vector<int32_t> stack_;
  std::string previous_;
  int32_t previousRecord_ = 0;
};

// The date list from its head, newest first, each prev link naming the entry
// before it.
class DateListWalk {
 public:
  explicit DateListWalk(IndexCheck& ck)
      : ck_(ck), listed_(static_cast<size_t>(ck.r.records) + 1, 0) {}

  void Run() {
    std::string from = "date head";
    int32_t cur = ck_.rd.I32(ix::kDateHead);
    while (cur != 0) {
      if (!ck_.Valid(cur)) {
        ck_.Outside(from, cur);
        break;
      }
      if (listed_[cur]) {
        ck_.Problem(from + " leads to " + Rec(cur) + ", reached twice in the date list (a cycle)");
        break;
      }
      Visit(cur);
      from = Rec(cur) + " next link";
      cur = ck_.rd.I32(ck_.At(cur) + ix::kNext);
    }
    // After a bad link or a cycle has ended the walk early, every tree record not yet reached is
    // reported here as well.
    for (int32_t n = 1; n <= ck_.r.records; ++n) {
      if (ck_.role[n] == IndexCheck::kTree && !listed_[n]) {
        ck_.Problem(Rec(n) + " is in the name tree but not in the date list");
      }
    }
    NoteOldRuleOrder();
  }

 private:
  void Visit(int32_t cur) {
    listed_[cur] = 1;
    if (ck_.role[cur] != IndexCheck::kTree) {
      ck_.Problem(Rec(cur) + " is in the date list but not in the name tree");
    }
    const int32_t prev = ck_.rd.I32(ck_.At(cur) + ix::kPrev);
    // For the head before_ is still 0, so its prev link must be 0.
    if (prev != before_) {
      ck_.Problem(
          Rec(cur) + " prev link is " + std::to_string(prev) + ", but " +
          (before_ == 0 ? std::string("it heads the date list") : Rec(before_) + " is before it"));
    }
    CheckDateOrder(cur);
    before_ = cur;
  }

  void CheckDateOrder(int32_t cur) {
    const Reader& rd = ck_.rd;
    const size_t d = ck_.At(cur) + dir::kDateAdded;
    const int day = DayNumberOf(rd.U8(d), rd.U8(d + 1), rd.U8(d + 2));
    const int oldDay = OldRuleDayNumberOf(rd.U8(d), rd.U8(d + 1), rd.U8(d + 2));
    // Newest first means the day may stay equal or fall along the list; only a rise needs
    // explaining.
    if (before_ != 0 && day > beforeDay_) {
      // 2001-01-05 after 1999-12-31 rises by day number, but under the old rule it goes from 4748
      // to 0, so it is only noted. 1998 after 1995 rises under both rules and is a problem.
      if (oldDay <= beforeOldDay_) {
        // Software that gave every year byte below 87 day 0 kept the
        // entries of 2000 on behind those of 1987-1999.
        if (oldRuleOrders_++ == 0) oldRuleFirst_ = cur;
      } else {
        ck_.Problem("date list out of order: " + Rec(cur) + " (" + DateText(rd, d) +
                    ") follows the older " + Rec(before_) + " (" + DateText(rd, beforeDate_) + ")");
      }
    }
    beforeDay_ = day;
    beforeOldDay_ = oldDay;
    beforeDate_ = d;
  }

  void NoteOldRuleOrder() {
    if (oldRuleOrders_ == 0) return;
    ck_.r.notes.push_back("date list: " + std::to_string(oldRuleOrders_) +
                          (oldRuleOrders_ == 1 ? " entry follows" : " entries follow") +
                          " an older one, as software ordered them that counted year bytes "
                          "below 87 as day 0 (first: " +
                          Rec(oldRuleFirst_) + "); not damage");
  }

  IndexCheck& ck_;
  std::vector<uint8_t> listed_;
  int32_t before_ = 0;
  int beforeDay_ = 0;
  int beforeOldDay_ = 0;
  size_t beforeDate_ = 0;
  int32_t oldRuleOrders_ = 0;
  int32_t oldRuleFirst_ = 0;
};

// Compares with the entries counted while the name tree was walked, so a branch lost to a bad link
// shows up here too.
void CheckEntryCount(IndexCheck& ck) {
  const int32_t entryCount = ck.rd.I32(ix::kEntryCount);
  if (entryCount != ck.r.entries) {
    ck.Problem("entryCount is " + std::to_string(entryCount) + ", but the name tree holds " +
               std::to_string(ck.r.entries) + " entries");
  }
}

void NoteLooseRecords(IndexCheck& ck) {
  int32_t loose = 0;
  for (int32_t n = 1; n <= ck.r.records; ++n) {
    // Relies on both walks being done. Records behind a broken link are counted as well, since
    // nothing reached them.
    if (ck.role[n] == IndexCheck::kNone) ++loose;
  }
  if (loose > 0) {
    ck.r.notes.push_back(std::to_string(loose) +
                         " records are neither indexed nor on the free list (space lost, no "
                         "damage)");
  }
}

CheckResult Finish(IndexCheck& ck) {
  CheckResult& r = ck.r;
  // Both signs are needed: leftover bytes alone stay a note, and links past the end of a file of
  // whole records stay separate problems.
  if (ck.cutBytes > 0 && ck.highestPastTheEnd > 0) {
    // What the links miss follows from the cut: the cut is the finding.
    r.problems = {"the file is cut short: its last record has " + std::to_string(ck.cutBytes) +
                  " bytes, and links name records up to " + std::to_string(ck.highestPastTheEnd) +
                  " where it holds " + std::to_string(r.records) +
                  " whole records (restore it from a backup)"};
    // The first note is the one CheckHeaders put in front about the leftover bytes, which the
    // problem text now covers.
    r.notes.erase(r.notes.begin());
    return r;
  }
  if (ck.dropped > 0) {
    r.problems.push_back("... and " + std::to_string(ck.dropped) + " more problems");
  }
  return r;
}

}  // namespace

// The order matters: headers give the record positions, the free list is marked before the name
// tree, and the date list and entry count need the finished tree. Only directory files get those
// last two checks. If the headers fail, no link is followed.
CheckResult CheckIndexedFile(const std::vector<uint8_t>& bytes, FileKind kind) {
  IndexCheck ck(bytes, kind);
  if (!CheckHeaders(ck)) return Finish(ck);
  WalkFreeList(ck);
  NameTreeWalk(ck).Run();
  if (ck.directory) {
    ck.r.filePath = ck.rd.Str(dir::kHeader + dir::kFilePath, dir::kFilePathMax);
    DateListWalk(ck).Run();
    CheckEntryCount(ck);
  }
  NoteLooseRecords(ck);
  return Finish(ck);
}

}  // namespace korvante::check
