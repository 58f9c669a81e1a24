// The mending of korvante-check --repair, on the file's bytes. Like the
// check, it reads every field from its offset with code of its own.
#include "tools/check/repair.h"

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
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  uint8_t U8(size_t at) const { return b_[at]; }
  void Put8(size_t at, uint8_t v) { b_[at] = v; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8); }

 private:
  std::vector<uint8_t>& b_;
};

std::string Rec(int32_t n) { return "record " + std::to_string(n); }

}  // namespace

std::vector<std::string> RepairIndexedFile(std::vector<uint8_t>& bytes, FileKind kind) {
  std::vector<std::string> changes;
  const bool directory = kind == FileKind::kDirectory;
  const size_t minFirst = directory ? dir::kFirstRecord : fd::kFirstRecord;
  if (bytes.size() < minFirst) return changes;
  Bytes b(bytes);
  const uint16_t recordSize = b.U16(rf::kRecordSize);
  const int32_t first = b.I32(rf::kFirstRecord);
  // A header that does not say where the records are settles nothing.
  if (directory ? recordSize != dir::kRecordSize
                : (recordSize < ix::kName + 9 || recordSize > fd::kRecordSize)) {
    return changes;
  }
  if (first < static_cast<int32_t>(minFirst) || static_cast<size_t>(first) > bytes.size()) {
    return changes;
  }
  const int32_t count = static_cast<int32_t>((bytes.size() - static_cast<size_t>(first)) / recordSize);
  auto at = [&](int32_t n) { return static_cast<size_t>(first) + static_cast<size_t>(n - 1) * recordSize; };
  auto valid = [&](int32_t n) { return n >= 1 && n <= count; };

  // The name tree: its members, and whether every link in it was sound.
  std::vector<uint8_t> inTree(static_cast<size_t>(count) + 1, 0);
  int32_t treeEntries = 0;
  bool treeSound = true;
  {
    std::vector<int32_t> stack;
    if (b.I32(ix::kNameRoot) != 0) stack.push_back(b.I32(ix::kNameRoot));
    while (!stack.empty()) {
      int32_t n = stack.back();
      stack.pop_back();
      if (!valid(n) || inTree[n] || b.U8(at(n)) == ix::kFreeMark) {
        treeSound = false;
        if (!valid(n) || inTree[n]) continue;
      }
      inTree[n] = 1;
      ++treeEntries;
      for (size_t link : {ix::kLeft, ix::kRight}) {
        if (int32_t child = b.I32(at(n) + link); child != 0) stack.push_back(child);
      }
    }
  }

  std::vector<uint8_t> inDates(static_cast<size_t>(count) + 1, 0);
  if (directory) {
    // The records the next links reach from the head, in order, up to the
    // first link that leads nowhere sound.
    auto chain = [&](int32_t head) {
      std::vector<int32_t> order;
      std::set<int32_t> seen;
      for (int32_t n = head; valid(n) && b.U8(at(n)) != ix::kFreeMark && seen.insert(n).second;
           n = b.I32(at(n) + ix::kNext)) {
        order.push_back(n);
      }
      return order;
    };
    int32_t head = b.I32(ix::kDateHead);
    std::vector<int32_t> order = chain(head);
    // An insert that linked its record in front of the head and was stopped
    // before the index header named it.
    if (!order.empty()) {
      int32_t x = b.I32(at(head) + ix::kPrev);
      bool listed = false;
      for (int32_t n : order) listed = listed || n == x;
      if (x != 0 && valid(x) && !listed && inTree[x] && b.U8(at(x)) != ix::kFreeMark &&
          b.I32(at(x) + ix::kPrev) == 0 && b.I32(at(x) + ix::kNext) == head) {
        b.Put32(ix::kDateHead, x);
        changes.push_back("date head " + std::to_string(head) + " -> " + std::to_string(x) + " (" +
                          Rec(x) + " links to the former head, which names it as its prev)");
        order.insert(order.begin(), x);
      }
    }
    int32_t before = 0;
    for (int32_t n : order) {
      inDates[n] = 1;
      int32_t prev = b.I32(at(n) + ix::kPrev);
      if (prev != before) {
        b.Put32(at(n) + ix::kPrev, before);
        changes.push_back(Rec(n) + " prev link " + std::to_string(prev) + " -> " +
                          std::to_string(before) + " (from the next links)");
      }
      before = n;
    }
    // A record of the name tree whose insert was stopped before its date
    // links has its own prev and next links already. Where they still name
    // two neighbours of a whole list (or its head or its end) and its date
    // fits between them, it goes in exactly there; a place two records claim
    // is left alone.
    const bool wholeList = order.empty() ? head == 0 : b.I32(at(order.back()) + ix::kNext) == 0;
    if (wholeList) {
      std::vector<int32_t> position(static_cast<size_t>(count) + 1, -1);
      for (size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<int32_t>(i);
      auto after = [&](int32_t p) -> int32_t {
        if (p == 0) return order.empty() ? 0 : order.front();
        size_t i = static_cast<size_t>(position[p]) + 1;
        return i < order.size() ? order[i] : 0;
      };
      auto fits = [&](int32_t p, int32_t r, int32_t q, int (*day)(uint8_t, uint8_t, uint8_t)) {
        auto of = [&](int32_t n) {
          size_t d = at(n) + dir::kDateAdded;
          return day(b.U8(d), b.U8(d + 1), b.U8(d + 2));
        };
        return (p == 0 || of(p) >= of(r)) && (q == 0 || of(r) >= of(q));
      };
      std::vector<std::pair<int32_t, int32_t>> places;  // (record, the entry before it)
      for (int32_t r = 1; r <= count; ++r) {
        if (!inTree[r] || inDates[r] || b.U8(at(r)) == ix::kFreeMark) continue;
        int32_t p = b.I32(at(r) + ix::kPrev), q = b.I32(at(r) + ix::kNext);
        if (p != 0 && (!valid(p) || position[p] < 0)) continue;
        if (after(p) != q) continue;
        if (!fits(p, r, q, DayNumberOf) && !fits(p, r, q, OldRuleDayNumberOf)) continue;
        places.push_back({r, p});
      }
      for (const auto& [r, p] : places) {
        int claims = 0;
        for (const auto& other : places) claims += other.second == p ? 1 : 0;
        if (claims != 1) continue;
        int32_t q = b.I32(at(r) + ix::kNext);
        if (p == 0) {
          b.Put32(ix::kDateHead, r);
        } else {
          b.Put32(at(p) + ix::kNext, r);
        }
        if (q != 0) b.Put32(at(q) + ix::kPrev, r);
        inDates[r] = 1;
        changes.push_back(Rec(r) + " linked into the date list between " +
                          (p == 0 ? std::string("the head") : Rec(p)) + " and " +
                          (q == 0 ? std::string("the end") : Rec(q)) +
                          " (its own links name them)");
      }
    }
    int32_t entryCount = b.I32(ix::kEntryCount);
    if (treeSound && entryCount != treeEntries) {
      b.Put32(ix::kEntryCount, treeEntries);
      changes.push_back("entryCount " + std::to_string(entryCount) + " -> " +
                        std::to_string(treeEntries) + " (the entries of the name tree)");
    }
  }

  // The free list: sound when every link leads, without a repeat, to a
  // record marked free that no index holds.
  {
    bool sound = true;
    std::vector<uint8_t> seen(static_cast<size_t>(count) + 1, 0);
    for (int32_t n = b.I32(rf::kFreeHead); n != 0; n = b.I32(at(n) + ix::kFreeNext)) {
      sound = valid(n) && !seen[n] && b.U8(at(n)) == ix::kFreeMark && !inTree[n] && !inDates[n];
      if (!sound) break;
      seen[n] = 1;
    }
    if (!sound) {
      std::vector<int32_t> free;
      for (int32_t n = 1; n <= count; ++n) {
        if (b.U8(at(n)) == ix::kFreeMark && !inTree[n] && !inDates[n]) free.push_back(n);
      }
      for (size_t i = 0; i < free.size(); ++i) {
        b.Put8(at(free[i]) + 1, 0);
        b.Put32(at(free[i]) + ix::kFreeNext, i + 1 < free.size() ? free[i + 1] : 0);
      }
      int32_t oldHead = b.I32(rf::kFreeHead);
      b.Put32(rf::kFreeHead, free.empty() ? 0 : free.front());
      changes.push_back("free list rebuilt (head " + std::to_string(oldHead) + " -> " +
                        std::to_string(free.empty() ? 0 : free.front()) + "): the " +
                        std::to_string(free.size()) +
                        " records marked free that no index holds");
    }
  }
  return changes;
}

}  // namespace korvante::check
