// The checks of korvante-check. Every field is read here straight from its
// byte offset; nothing of the door's own readers is used.
#include "tools/check/index_check.h"

#include <algorithm>
#include <cstdio>

#include "tools/fixture/layout.h"

namespace korvante::check {

namespace {

constexpr size_t kMaxProblems = 200;

namespace rf = fixture::layout::record_file;
namespace ix = fixture::layout::index;
namespace fd = fixture::layout::file_dir;
namespace dir = fixture::layout::directory;

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8); }
  int32_t I32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b_[at + i];
    return static_cast<int32_t>(v);
  }
  uint8_t U8(size_t at) const { return b_[at]; }
  // A length byte and up to max characters; what lies past the end of the
  // bytes is not there.
  std::string Str(size_t at, size_t max) const {
    if (at >= b_.size()) return {};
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
  if (month < 1 || month > 12 || day == 0) {
    std::snprintf(text, sizeof text, "no date: %u/%u/%u", year, month, day);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year >= 80 ? 1900 + year : 2000 + year,
                  month, day);
  }
  return text;
}

}  // namespace

int CompareNames(const std::string& a, const std::string& b) {
  size_t shorter = std::min(a.size(), b.size());
  for (size_t i = 0; i < shorter; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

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

int OldRuleDayNumberOf(uint8_t year, uint8_t month, uint8_t day) {
  if (year < 87 || year > 99) return 0;
  int days = DayNumberOf(year, month, day);
  return days == kNoDay ? 0 : days;
}

CheckResult CheckIndexedFile(const std::vector<uint8_t>& bytes, FileKind kind) {
  CheckResult r;
  size_t dropped = 0;
  // A file cut short: the bytes of its last, incomplete record, and the
  // highest record past the end that a link names.
  uint64_t cutBytes = 0;
  int32_t highestPastTheEnd = 0;
  auto problem = [&](const std::string& text) {
    if (r.problems.size() < kMaxProblems) {
      r.problems.push_back(text);
    } else {
      ++dropped;
    }
  };
  auto finish = [&]() {
    if (cutBytes > 0 && highestPastTheEnd > 0) {
      // What the links miss follows from the cut: the cut is the finding.
      r.problems = {"the file is cut short: its last record has " + std::to_string(cutBytes) +
                    " bytes, and links name records up to " + std::to_string(highestPastTheEnd) +
                    " where it holds " + std::to_string(r.records) +
                    " whole records (restore it from a backup)"};
      r.notes.erase(r.notes.begin());
      return r;
    }
    if (dropped > 0) r.problems.push_back("... and " + std::to_string(dropped) + " more problems");
    return r;
  };

  const bool directory = kind == FileKind::kDirectory;
  const size_t size = bytes.size();
  const int64_t minFirst = directory ? dir::kFirstRecord : fd::kFirstRecord;
  if (size < static_cast<size_t>(minFirst)) {
    problem("file of " + std::to_string(size) + " bytes is shorter than its headers (" +
            std::to_string(minFirst) + " bytes)");
    return finish();
  }
  Reader rd(bytes);
  const uint16_t recordSize = rd.U16(rf::kRecordSize);
  const int32_t first = rd.I32(rf::kFirstRecord);
  if (directory && recordSize != dir::kRecordSize) {
    problem("record size " + std::to_string(recordSize) + "; directory files have 256");
  }
  if (!directory && (recordSize < ix::kName + 9 || recordSize > fd::kRecordSize)) {
    problem("record size " + std::to_string(recordSize) + " outside 26..312");
  }
  if (first < minFirst) {
    problem("first record at byte " + std::to_string(first) + ", inside the headers (" +
            std::to_string(minFirst) + " bytes)");
  } else if (static_cast<uint64_t>(first) > size) {
    problem("first record at byte " + std::to_string(first) + ", past the end of the file (" +
            std::to_string(size) + " bytes)");
  }
  if (!r.problems.empty()) return finish();

  const uint64_t span = size - static_cast<uint64_t>(first);
  const int32_t count = static_cast<int32_t>(span / recordSize);
  if (span % recordSize != 0) {
    // A note unless the links show records are missing (then the cut is the damage).
    cutBytes = span % recordSize;
    r.notes.insert(r.notes.begin(),
                   std::to_string(cutBytes) + " bytes after the last whole record");
  }
  r.records = count;
  auto at = [&](int32_t n) {
    return static_cast<size_t>(first) + static_cast<size_t>(n - 1) * recordSize;
  };
  auto valid = [&](int32_t n) { return n >= 1 && n <= count; };
  auto outside = [&](const std::string& what, int32_t link) {
    if (link > count) highestPastTheEnd = std::max(highestPastTheEnd, link);
    problem(what + " " + std::to_string(link) + " outside 1.." + std::to_string(count));
  };

  enum Role : uint8_t { kNone, kFree, kTree };
  std::vector<uint8_t> role(static_cast<size_t>(count) + 1, kNone);

  // The free list.
  {
    std::string from = "free list head";
    int32_t cur = rd.I32(rf::kFreeHead);
    while (cur != 0) {
      if (!valid(cur)) {
        outside(from + ": link", cur);
        break;
      }
      if (role[cur] == kFree) {
        problem("free list: " + Rec(cur) + " reached twice (a cycle)");
        break;
      }
      role[cur] = kFree;
      ++r.freeRecords;
      if (rd.U8(at(cur) + ix::kStatus) != ix::kFreeMark) {
        problem(Rec(cur) + " is on the free list but its status is " +
                std::to_string(rd.U8(at(cur) + ix::kStatus)) + ", not 255");
      }
      from = Rec(cur) + " free link";
      cur = rd.I32(at(cur) + ix::kFreeNext);
    }
  }

  // The name tree, in order, with an explicit stack.
  const size_t nameMax = directory ? dir::kFileNameMax : fd::kNameMax;
  {
    std::vector<int32_t> stack;
    std::string previous;
    int32_t previousRecord = 0;
    int32_t cur = rd.I32(ix::kNameRoot);
    std::string from = "name root";
    for (;;) {
      while (cur != 0) {
        if (!valid(cur)) {
          outside(from, cur);
          break;
        }
        if (role[cur] == kTree) {
          problem(from + " leads to " + Rec(cur) + ", reached twice in the name tree (a cycle)");
          break;
        }
        if (role[cur] == kFree) problem(Rec(cur) + " is in the name tree and on the free list");
        role[cur] = kTree;
        ++r.entries;
        if (rd.U8(at(cur) + ix::kStatus) == ix::kFreeMark) {
          problem(Rec(cur) + " is in the name tree but its status marks it free");
        }
        stack.push_back(cur);
        from = Rec(cur) + " left link";
        cur = rd.I32(at(cur) + ix::kLeft);
      }
      if (stack.empty()) break;
      int32_t n = stack.back();
      stack.pop_back();
      std::string name = rd.Str(at(n) + ix::kName, nameMax);
      if (previousRecord != 0) {
        int c = CompareNames(previous, name);
        if (c == 0) {
          problem("name tree: " + Rec(n) + " repeats the name \"" + name + "\" of " +
                  Rec(previousRecord));
        } else if (c > 0) {
          problem("name tree out of order: " + Rec(n) + " \"" + name + "\" comes after " +
                  Rec(previousRecord) + " \"" + previous + "\"");
        }
      }
      previous = name;
      previousRecord = n;
      if (!directory) {
        // A record shorter than the field holds only its start, or nothing.
        size_t pathMax = recordSize > fd::kDirFilePath + 1 ? recordSize - fd::kDirFilePath - 1 : 0;
        std::string path = pathMax == 0
                               ? std::string()
                               : rd.Str(at(n) + fd::kDirFilePath, std::min<size_t>(40, pathMax));
        r.areas.push_back({name, path});
      }
      from = Rec(n) + " right link";
      cur = rd.I32(at(n) + ix::kRight);
    }
  }

  if (directory) {
    std::vector<uint8_t> listed(static_cast<size_t>(count) + 1, 0);
    int32_t before = 0;
    int beforeDay = 0;
    int beforeOldDay = 0;
    size_t beforeDate = 0;
    int32_t oldRuleOrders = 0;
    int32_t oldRuleFirst = 0;
    std::string from = "date head";
    int32_t cur = rd.I32(ix::kDateHead);
    while (cur != 0) {
      if (!valid(cur)) {
        outside(from, cur);
        break;
      }
      if (listed[cur]) {
        problem(from + " leads to " + Rec(cur) + ", reached twice in the date list (a cycle)");
        break;
      }
      listed[cur] = 1;
      if (role[cur] != kTree) problem(Rec(cur) + " is in the date list but not in the name tree");
      int32_t prev = rd.I32(at(cur) + ix::kPrev);
      if (prev != before) {
        problem(
            Rec(cur) + " prev link is " + std::to_string(prev) + ", but " +
            (before == 0 ? std::string("it heads the date list") : Rec(before) + " is before it"));
      }
      size_t d = at(cur) + dir::kDateAdded;
      int day = DayNumberOf(rd.U8(d), rd.U8(d + 1), rd.U8(d + 2));
      int oldDay = OldRuleDayNumberOf(rd.U8(d), rd.U8(d + 1), rd.U8(d + 2));
      if (before != 0 && day > beforeDay) {
        if (oldDay <= beforeOldDay) {
          // Software that gave every year byte below 87 day 0 kept the
          // entries of 2000 on behind those of 1987-1999.
          if (oldRuleOrders++ == 0) oldRuleFirst = cur;
        } else {
          problem("date list out of order: " + Rec(cur) + " (" + DateText(rd, d) +
                  ") follows the older " + Rec(before) + " (" + DateText(rd, beforeDate) + ")");
        }
      }
      before = cur;
      beforeDay = day;
      beforeOldDay = oldDay;
      beforeDate = d;
      from = Rec(cur) + " next link";
      cur = rd.I32(at(cur) + ix::kNext);
    }
    for (int32_t n = 1; n <= count; ++n) {
      if (role[n] == kTree && !listed[n]) {
        problem(Rec(n) + " is in the name tree but not in the date list");
      }
    }
    if (oldRuleOrders > 0) {
      r.notes.push_back("date list: " + std::to_string(oldRuleOrders) +
                        (oldRuleOrders == 1 ? " entry follows" : " entries follow") +
                        " an older one, as software ordered them that counted year bytes "
                        "below 87 as day 0 (first: " +
                        Rec(oldRuleFirst) + "); not damage");
    }
    int32_t entryCount = rd.I32(ix::kEntryCount);
    if (entryCount != r.entries) {
      problem("entryCount is " + std::to_string(entryCount) + ", but the name tree holds " +
              std::to_string(r.entries) + " entries");
    }
  }

  int32_t loose = 0;
  for (int32_t n = 1; n <= count; ++n) {
    if (role[n] == kNone) ++loose;
  }
  if (loose > 0) {
    r.notes.push_back(std::to_string(loose) +
                      " records are neither indexed nor on the free list (space lost, no damage)");
  }
  return finish();
}

}  // namespace korvante::check
