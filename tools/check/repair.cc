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
  const int32_t count =
      static_cast<int32_t>((bytes.size() - static_cast<size_t>(first)) / recordSize);
  auto at = [&](int32_t n) {
    return static_cast<size_t>(first) + static_cast<size_t>(n - 1) * recordSize;
  };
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
  // Whether the date list is whole and holds only entries of the name tree,
  // once mended: then a record neither index holds belongs to no entry.
  bool datesSound = true;
  if (directory) {
    auto name = [&](int32_t n) {
      std::string text;
      size_t length = std::min<size_t>(b.U8(at(n) + ix::kName), dir::kFileNameMax);
      for (size_t i = 0; i < length; ++i)
        text += static_cast<char>(b.U8(at(n) + ix::kName + 1 + i));
      return text;
    };
    // Links record x into a sound name tree as a leaf, unless its name is
    // there already; false when it cannot go in.
    auto intoTree = [&](int32_t x) {
      if (!treeSound || b.I32(at(x) + ix::kLeft) != 0 || b.I32(at(x) + ix::kRight) != 0)
        return false;
      const std::string key = name(x);
      size_t link = ix::kNameRoot;
      int32_t parent = 0;
      for (int32_t n = b.I32(ix::kNameRoot); n != 0; n = b.I32(link)) {
        int c = CompareNames(key, name(n));
        if (c == 0) return false;
        parent = n;
        link = at(n) + (c < 0 ? ix::kLeft : ix::kRight);
      }
      b.Put32(link, x);
      inTree[x] = 1;
      ++treeEntries;
      changes.push_back(Rec(x) + " linked into the name tree " +
                        (parent == 0 ? std::string("as its root") : "under " + Rec(parent)));
      return true;
    };

    // The records the next links reach from the head, in order, up to the
    // first link that leads nowhere sound.
    std::vector<int32_t> order;
    bool wholeList = false;
    {
      std::set<int32_t> seen;
      int32_t n = b.I32(ix::kDateHead);
      while (n != 0 && valid(n) && b.U8(at(n)) != ix::kFreeMark && seen.insert(n).second) {
        order.push_back(n);
        n = b.I32(at(n) + ix::kNext);
      }
      wholeList = n == 0;
    }
    std::vector<uint8_t> listed(static_cast<size_t>(count) + 1, 0);
    for (int32_t n : order) listed[n] = 1;

    // An insert cut short after it had set the prev link of the entry that
    // was to follow it: record x, in use and in no list, whose own links
    // name the entry before that one and that one. It goes in there, and
    // into the name tree when it is not there yet.
    for (size_t i = 0; i < order.size(); ++i) {
      const int32_t before = i == 0 ? 0 : order[i - 1];
      const int32_t n = order[i];
      const int32_t x = b.I32(at(n) + ix::kPrev);
      if (x == before || !valid(x) || listed[x] || b.U8(at(x)) == ix::kFreeMark ||
          b.I32(at(x) + ix::kPrev) != before || b.I32(at(x) + ix::kNext) != n) {
        continue;
      }
      if (!inTree[x] && !intoTree(x)) continue;
      b.Put32(before == 0 ? ix::kDateHead : at(before) + ix::kNext, x);
      changes.push_back((before == 0 ? "date head " + std::to_string(n) + " -> " + std::to_string(x)
                                     : Rec(before) + " next link " + std::to_string(n) + " -> " +
                                           std::to_string(x)) +
                        " (" + Rec(x) + " was being linked in before " + Rec(n) +
                        ", which names it as its prev)");
      order.insert(order.begin() + static_cast<long>(i), x);
      listed[x] = 1;
      ++i;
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
    // An entry of a sound name tree that a whole date list lacks (an insert
    // cut short before its date links) goes in at the place its date gives:
    // ahead of the first entry not newer than it, as the door inserts.
    if (wholeList && treeSound) {
      auto day = [&](int32_t n) {
        size_t d = at(n) + dir::kDateAdded;
        return DayNumberOf(b.U8(d), b.U8(d + 1), b.U8(d + 2));
      };
      for (int32_t r = 1; r <= count; ++r) {
        if (!inTree[r] || inDates[r] || b.U8(at(r)) == ix::kFreeMark) continue;
        size_t i = 0;
        while (i < order.size() && day(order[i]) > day(r)) ++i;
        const int32_t p = i == 0 ? 0 : order[i - 1];
        const int32_t q = i == order.size() ? 0 : order[i];
        b.Put32(p == 0 ? ix::kDateHead : at(p) + ix::kNext, r);
        b.Put32(at(r) + ix::kPrev, p);
        b.Put32(at(r) + ix::kNext, q);
        if (q != 0) b.Put32(at(q) + ix::kPrev, r);
        order.insert(order.begin() + static_cast<long>(i), r);
        inDates[r] = 1;
        changes.push_back(Rec(r) + " linked into the date list between " +
                          (p == 0 ? std::string("the head") : Rec(p)) + " and " +
                          (q == 0 ? std::string("the end") : Rec(q)) + " (where its date goes)");
      }
    }
    datesSound = wholeList;
    for (int32_t n : order) datesSound = datesSound && inTree[n];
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
    std::vector<uint8_t> onList = seen;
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
                        std::to_string(free.size()) + " records marked free that no index holds");
      onList.assign(onList.size(), 0);
      for (int32_t n : free) onList[n] = 1;
    }
    // With both indexes sound, a record that neither holds and that is not
    // free is left over from an insert cut short before its entry was
    // linked: it goes on the free list, to be used again.
    if (treeSound && datesSound) {
      std::vector<int32_t> loose;
      for (int32_t n = 1; n <= count; ++n) {
        if (!inTree[n] && !inDates[n] && !onList[n]) loose.push_back(n);
      }
      for (auto n = loose.rbegin(); n != loose.rend(); ++n) {
        b.Put8(at(*n), ix::kFreeMark);
        b.Put8(at(*n) + 1, 0);
        b.Put32(at(*n) + ix::kFreeNext, b.I32(rf::kFreeHead));
        b.Put32(rf::kFreeHead, *n);
      }
      if (!loose.empty()) {
        std::string which;
        for (size_t i = 0; i < loose.size() && i < 20; ++i) {
          which += (i == 0 ? "" : ", ") + std::to_string(loose[i]);
        }
        if (loose.size() > 20) which += ", ...";
        changes.push_back(std::to_string(loose.size()) +
                          (loose.size() == 1 ? " record" : " records") +
                          " put on the free list, neither indexed nor free (" + which + ")");
      }
    }
  }
  return changes;
}

}  // namespace korvante::check
