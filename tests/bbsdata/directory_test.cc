// An area's directory file: the name tree, the date list, AddEntry and its refusals.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/modules.h"
#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "tests/bbsdata/core_fixture.h"
#include "tools/fixture/bbs_builder.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Date3;
using fixture::EntryLayout;

// The directory file read back byte by byte at its documented offsets,
// sharing nothing with the door's accessors.
struct RawDirectory {
  Bytes b;

  int32_t I32(size_t at) const {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
  }
  int recordSize() const { return b[2] | b[3] << 8; }
  int32_t freeHead() const { return I32(8); }
  int32_t nameRoot() const { return I32(12); }
  int32_t dateHead() const { return I32(16); }
  int32_t entryCount() const { return I32(20); }
  int32_t records() const { return static_cast<int32_t>((b.size() - 268) / 256); }
  size_t At(int32_t n) const { return 268 + static_cast<size_t>(n - 1) * 256; }
  int status(int32_t n) const { return b[At(n)]; }
  int32_t left(int32_t n) const { return I32(At(n) + 1); }
  int32_t right(int32_t n) const { return I32(At(n) + 5); }
  int32_t prev(int32_t n) const { return I32(At(n) + 9); }
  int32_t next(int32_t n) const { return I32(At(n) + 13); }
  int32_t freeNext(int32_t n) const { return I32(At(n) + 2); }
  std::string name(int32_t n) const {
    return std::string(reinterpret_cast<const char*>(&b[At(n) + 18]), b[At(n) + 17]);
  }

  // In-order names; fails the test on a link out of range or a repeat.
  std::vector<std::string> NamesInOrder() const {
    std::vector<std::string> out;
    std::vector<int32_t> stack;
    std::set<int32_t> seen;
    int32_t cur = nameRoot();
    while (cur != 0 || !stack.empty()) {
      while (cur != 0) {
        EXPECT_TRUE(cur >= 1 && cur <= records()) << "tree link " << cur;
        if (cur < 1 || cur > records() || !seen.insert(cur).second) return out;
        stack.push_back(cur);
        cur = left(cur);
      }
      cur = stack.back();
      stack.pop_back();
      out.push_back(name(cur));
      cur = right(cur);
    }
    return out;
  }
  // Names newest first; checks every prev link on the way.
  std::vector<std::string> DateOrder() const {
    std::vector<std::string> out;
    int32_t before = 0;
    for (int32_t cur = dateHead(); cur != 0 && out.size() <= static_cast<size_t>(records());
         cur = next(cur)) {
      EXPECT_TRUE(cur >= 1 && cur <= records()) << "date link " << cur;
      if (cur < 1 || cur > records()) break;
      EXPECT_EQ(prev(cur), before) << "prev link of " << name(cur);
      out.push_back(name(cur));
      before = cur;
    }
    return out;
  }
};

void Put32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

EntryLayout MakeEntry(const std::string& name, Date3 date) {
  EntryLayout e;
  e.fileName = name;
  e.description = "about " + name;
  e.dateAdded = date;
  return e;
}

FileEntry Entry(const std::string& name, PackedDate date) {
  FileEntry e;
  e.setFileName(name);
  e.setDescription("new " + name);
  e.setSizeBlocks(77);
  e.setUploader(5);
  e.setDateAdded(date);
  e.setTextDigest({1, 2, 3});
  return e;
}

class DirectoryTest : public coretest::CoreTest {
 protected:
  void SetUp() override {
    StartNode();
    fs::create_directory(root_ + "/DATA");
    MutableConfig().dataPath = "C:\\DATA\\";
    fixture::AreaLayout up;
    up.name = "UPLOADS";
    up.dirFilePath = "C:\\DATA\\";
    up.filePath = "C:\\FILES\\UP\\";
    fixture::AreaLayout other = up;
    other.name = "OTHER";
    ASSERT_TRUE(
        fixture::WriteFileBytes(root_ + "/DATA/FILEDIR.SL2", fixture::BuildFileDir({up, other})));
    LoadFileAreas();
  }
  void TearDown() override {
    CloseDirectory();
    FreeFileAreas();
    CoreTest::TearDown();
  }

  std::string DirPath() const { return root_ + "/DATA/UPLOADS.SL2"; }
  void WriteDir(const Bytes& bytes) { ASSERT_TRUE(fixture::WriteFileBytes(DirPath(), bytes)); }
  void Build(const std::vector<EntryLayout>& entries, const fixture::DirectoryLayout& header = {}) {
    WriteDir(fixture::BuildDirectoryFile(header, entries));
  }
  RawDirectory Raw() const { return {fixture::ReadFileBytes(DirPath())}; }
};

TEST_F(DirectoryTest, FirstEntryOfAnEmptyDirectory) {
  Build({});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  EXPECT_EQ(NewestEntry(), 0);
  FileEntry e = Entry("FIRST.ZIP", {92, 3, 5});
  EXPECT_EQ(AddEntry(e), 1);

  RawDirectory raw = Raw();
  EXPECT_EQ(raw.nameRoot(), 1);
  EXPECT_EQ(raw.dateHead(), 1);
  EXPECT_EQ(raw.entryCount(), 1);
  EXPECT_EQ(raw.status(1), 0);
  EXPECT_EQ(raw.left(1), 0);
  EXPECT_EQ(raw.right(1), 0);
  EXPECT_EQ(raw.prev(1), 0);
  EXPECT_EQ(raw.next(1), 0);
  EXPECT_EQ(raw.name(1), "FIRST.ZIP");
  size_t at = raw.At(1);
  EXPECT_EQ(raw.b[at + 30], 13);  // "new FIRST.ZIP"
  EXPECT_EQ(raw.I32(at + 194), 77);
  EXPECT_EQ(raw.I32(at + 198), 5);
  EXPECT_EQ(raw.b[at + 204], 92);
  EXPECT_EQ(raw.b[at + 205], 3);
  EXPECT_EQ(raw.b[at + 206], 5);
  EXPECT_EQ(raw.b[at + 211], 1);
  EXPECT_EQ(raw.b[at + 213], 3);
  // The empty file grew by one batch of 16 free records.
  EXPECT_EQ(raw.records(), 16);
  EXPECT_EQ(raw.freeHead(), 2);
  EXPECT_EQ(raw.status(2), 255);
  EXPECT_EQ(raw.freeNext(2), 3);
  EXPECT_EQ(raw.freeNext(16), 0);
  EXPECT_EQ(NewestEntry(), 1);
  EXPECT_EQ(OpenedDirectory().file.lockDepth, 0);
}

TEST_F(DirectoryTest, RecordsComeFromTheFreeListAndTheFileGrowsIn16s) {
  Build({});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  for (int i = 1; i <= 33; ++i) {
    FileEntry e = Entry("F" + std::to_string(100 + i), {92, 1, 1});
    ASSERT_EQ(AddEntry(e), i);
    // Taking the last free record extends the file in the same call.
    int32_t expectedRecords = (i / 16 + 1) * 16;
    ASSERT_EQ(Raw().records(), expectedRecords) << "after entry " << i;
  }
  EXPECT_EQ(Raw().entryCount(), 33);
}

TEST_F(DirectoryTest, DuplicateNameChangesNothing) {
  Build({MakeEntry("README.TXT", {92, 1, 1}), MakeEntry("GAME.ZIP", {92, 1, 2})});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  Bytes before = Raw().b;
  FileEntry e = Entry("GAME.ZIP", {92, 5, 5});
  EXPECT_EQ(AddEntry(e), 0);
  EXPECT_EQ(Raw().b, before);
  // The caller now holds the listed entry.
  EXPECT_EQ(e.description(), "about GAME.ZIP");
  EXPECT_EQ(OpenedDirectory().file.lockDepth, 0);

  // Letter case makes a different key.
  FileEntry lower = Entry("game.zip", {92, 5, 5});
  EXPECT_GT(AddEntry(lower), 0);
  EXPECT_EQ(Raw().NamesInOrder(), (std::vector<std::string>{"GAME.ZIP", "README.TXT", "game.zip"}));
  EXPECT_EQ(Raw().entryCount(), 3);
}

TEST_F(DirectoryTest, DateListStaysNewestFirst) {
  // List: D (3/10), C, B (3/5, C inserted later leads), A (3/1).
  std::vector<EntryLayout> base = {MakeEntry("A", {92, 3, 1}), MakeEntry("B", {92, 3, 5}),
                                   MakeEntry("C", {92, 3, 5}), MakeEntry("D", {92, 3, 10})};
  struct Case {
    PackedDate date;
    std::vector<std::string> order;
  } cases[] = {
      {{92, 3, 10}, {"N", "D", "C", "B", "A"}},  // same day as the newest: new head
      {{92, 3, 11}, {"N", "D", "C", "B", "A"}},
      {{92, 3, 5}, {"D", "N", "C", "B", "A"}},  // ahead of its own day
      {{92, 3, 2}, {"D", "C", "B", "N", "A"}},
      {{92, 2, 1}, {"D", "C", "B", "A", "N"}},    // older than all: the end
      {{86, 12, 31}, {"D", "C", "B", "A", "N"}},  // 1986
      {{0, 6, 1}, {"N", "D", "C", "B", "A"}},     // 2000 is later than 1992
      {{26, 12, 23}, {"N", "D", "C", "B", "A"}},
      {{92, 0, 5}, {"D", "C", "B", "A", "N"}},  // no date: ranks oldest
      {{92, 3, 0}, {"D", "C", "B", "A", "N"}},
  };
  for (const Case& c : cases) {
    Build(base);
    ASSERT_TRUE(OpenDirectory("UPLOADS"));
    ASSERT_EQ(Raw().DateOrder(), (std::vector<std::string>{"D", "C", "B", "A"}));
    FileEntry e = Entry("N", c.date);
    int32_t n = AddEntry(e);
    ASSERT_EQ(n, 5);
    RawDirectory raw = Raw();
    EXPECT_EQ(raw.DateOrder(), c.order)
        << int(c.date.year) << "/" << int(c.date.month) << "/" << int(c.date.day);
    if (c.order.front() == "N") {
      EXPECT_EQ(raw.dateHead(), 5);
      EXPECT_EQ(raw.prev(4), 5);  // the former head (D) points at it
    }
    if (c.order.back() == "N") {
      EXPECT_EQ(raw.next(5), 0);
      EXPECT_EQ(raw.next(1), 5);  // the former oldest (A)
    }
    EXPECT_EQ(raw.entryCount(), 5);
    CloseDirectory();
  }
}

TEST_F(DirectoryTest, SmallestNameBecomesLeftChildOfTheLeftmost) {
  Build({MakeEntry("M", {92, 1, 1}), MakeEntry("F", {92, 1, 1}), MakeEntry("T", {92, 1, 1}),
         MakeEntry("C", {92, 1, 1})});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry e = Entry("A", {92, 1, 1});
  EXPECT_EQ(AddEntry(e), 5);
  RawDirectory raw = Raw();
  EXPECT_EQ(raw.left(4), 5);  // C was the leftmost
  EXPECT_EQ(raw.NamesInOrder(), (std::vector<std::string>{"A", "C", "F", "M", "T"}));
}

TEST_F(DirectoryTest, ManyRandomEntriesKeepBothIndexes) {
  Build({MakeEntry("MIDDLE.TXT", {91, 6, 1})});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  std::mt19937 rng(42);
  std::set<std::string> names = {"MIDDLE.TXT"};
  std::vector<std::pair<int, std::string>> byDay = {{DayNumber({91, 6, 1}), "MIDDLE.TXT"}};
  std::uniform_int_distribution<int> letter('!', '~'), length(1, 12), day(1, 28), month(1, 12),
      year(85, 99);
  int added = 0;
  for (int i = 0; i < 400; ++i) {
    std::string name;
    for (int k = length(rng); k > 0; --k) name += static_cast<char>(letter(rng));
    PackedDate date{static_cast<uint8_t>(year(rng)), static_cast<uint8_t>(month(rng)),
                    static_cast<uint8_t>(day(rng))};
    FileEntry e = Entry(name, date);
    int32_t n = AddEntry(e);
    if (names.insert(name).second) {
      ASSERT_GT(n, 0) << name;
      ++added;
      byDay.insert(byDay.begin(), {DayNumber(date), name});  // later insertions lead
    } else {
      ASSERT_EQ(n, 0) << name;
    }
  }
  std::stable_sort(byDay.begin(), byDay.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> expectedDates;
  for (auto& [d, n] : byDay) expectedDates.push_back(n);
  RawDirectory raw = Raw();
  EXPECT_EQ(raw.NamesInOrder(), std::vector<std::string>(names.begin(), names.end()));
  EXPECT_EQ(raw.DateOrder(), expectedDates);
  EXPECT_EQ(raw.entryCount(), added + 1);
}

// Damage in either index: AddEntry refuses (0) and the file keeps every byte.
TEST_F(DirectoryTest, DamagedIndexesAreNotWrittenInto) {
  // Tree: M(1) < F(2) left, T(3) right; F has A(4) left, H(5) right.
  // Date list 1 -> 2 -> 3 -> 4 -> 5, newest first.
  std::vector<EntryLayout> base = {MakeEntry("M", {92, 1, 5}), MakeEntry("F", {92, 1, 4}),
                                   MakeEntry("T", {92, 1, 3}), MakeEntry("A", {92, 1, 2}),
                                   MakeEntry("H", {92, 1, 1})};
  const Bytes good = fixture::BuildDirectoryFile({}, base);
  RawDirectory r{good};
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    std::string name;
    PackedDate date;
  } cases[] = {
      {"tree cycle", r.At(3) + 5, 1, "Z", {92, 2, 1}},
      {"tree self loop", r.At(3) + 5, 3, "Z", {92, 2, 1}},
      {"tree link past the end", r.At(3) + 5, 99, "Z", {92, 2, 1}},
      {"negative tree link", r.At(4) + 1, -1, "0", {92, 2, 1}},
      {"root past the end", 12, 50, "Z", {92, 2, 1}},
      {"date cycle", r.At(5) + 13, 1, "Z", {91, 1, 1}},
      {"date self loop", r.At(3) + 13, 3, "Z", {91, 1, 1}},
      {"date link past the end", r.At(4) + 13, 1000, "Z", {91, 1, 1}},
      {"prev link wrong", r.At(3) + 9, 4, "Z", {91, 1, 1}},
      {"prev link of the head names a later record", r.At(1) + 9, 3, "Z", {91, 1, 1}},
      {"head past the end", 16, 77, "Z", {92, 2, 1}},
      {"head negative", 16, -2, "Z", {92, 2, 1}},
  };
  for (const Case& c : cases) {
    Bytes damaged = good;
    Put32(damaged, c.at, c.value);
    WriteDir(damaged);
    ASSERT_TRUE(OpenDirectory("UPLOADS")) << c.what;
    FileEntry e = Entry(c.name, c.date);
    EXPECT_EQ(AddEntry(e), 0) << c.what;
    EXPECT_EQ(Raw().b, damaged) << c.what;
    EXPECT_EQ(OpenedDirectory().file.lockDepth, 0) << c.what;
  }
  // T's prev link names H, whose own links would place it between F and T,
  // as an interrupted insert leaves a record - but H is listed after T: to
  // link it in would close a cycle.
  Bytes looped = good;
  Put32(looped, r.At(3) + 9, 5);
  Put32(looped, r.At(5) + 9, 2);
  Put32(looped, r.At(5) + 13, 3);
  WriteDir(looped);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry y = Entry("Y", {91, 1, 1});
  EXPECT_EQ(AddEntry(y), 0);
  EXPECT_EQ(Raw().b, looped);
  // A free record inside the tree.
  Bytes freed = good;
  freed[r.At(5)] = 255;
  WriteDir(freed);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry g = Entry("G", {92, 2, 1});
  EXPECT_EQ(AddEntry(g), 0);
  EXPECT_EQ(Raw().b, freed);
  // And the undamaged file takes both entries.
  WriteDir(good);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry z = Entry("Z", {91, 1, 1});
  EXPECT_EQ(AddEntry(z), 6);
  EXPECT_EQ(Raw().DateOrder(), (std::vector<std::string>{"M", "F", "T", "A", "H", "Z"}));
}

// A node killed between two writes of an insert leaves one date link behind.
// Where the walk shows exactly that step, AddEntry completes it and goes on.
// N (record 4) is the entry whose insert was cut short.
TEST_F(DirectoryTest, InterruptedInsertIsCompletedByTheNextOne) {
  struct Case {
    const char* what;
    Date3 nDate;
    std::vector<std::pair<size_t, int32_t>> patches;  // the writes that never happened
    PackedDate zDate;
    std::vector<std::string> order;
  } cases[] = {
      // N between F and T: F's next was written, T's prev was not.
      {"prev link of the entry after the new one",
       {92, 1, 3},
       {{268 + 2 * 256 + 9, 2}},
       {91, 1, 1},
       {"M", "F", "N", "T", "Z"}},
      // N the new head, the index header written first: M's prev still 0.
      {"prev link of the former head",
       {92, 1, 9},
       {{268 + 9, 0}},
       {91, 1, 1},
       {"N", "M", "F", "T", "Z"}},
      // N the new head, M's prev written first: the index header (date head
      // and entry count) still as before.
      {"index header's date head",
       {92, 1, 9},
       {{16, 1}, {20, 3}},
       {92, 1, 4},
       {"N", "M", "Z", "F", "T"}},
      {"index header's date head, new entry at the head",
       {92, 1, 9},
       {{16, 1}, {20, 3}},
       {92, 2, 1},
       {"Z", "N", "M", "F", "T"}},
      // N written and T's prev link pointed at it, nothing more: N goes into
      // the name tree (T's left child) and the date list, and the count is
      // counted again.
      {"entry being linked in, not in the name tree",
       {92, 1, 3},
       {{268 + 256 + 13, 3}, {268 + 2 * 256 + 1, 0}, {20, 3}},
       {91, 1, 1},
       {"M", "F", "N", "T", "Z"}},
      {"entry being linked in at the head, not in the name tree",
       {92, 1, 9},
       {{16, 1}, {268 + 2 * 256 + 1, 0}, {20, 3}},
       {92, 2, 1},
       {"Z", "N", "M", "F", "T"}},
      // The same with the name tree's link written: only the date list and
      // the count are left.
      {"entry being linked in, in the name tree",
       {92, 1, 3},
       {{268 + 256 + 13, 3}, {20, 3}},
       {91, 1, 1},
       {"M", "F", "N", "T", "Z"}},
  };
  for (const Case& c : cases) {
    Bytes b =
        fixture::BuildDirectoryFile({}, {MakeEntry("M", {92, 1, 5}), MakeEntry("F", {92, 1, 4}),
                                         MakeEntry("T", {92, 1, 3}), MakeEntry("N", c.nDate)});
    for (auto [at, value] : c.patches) Put32(b, at, value);
    WriteDir(b);
    ASSERT_TRUE(OpenDirectory("UPLOADS")) << c.what;
    FileEntry z = Entry("Z", c.zDate);
    EXPECT_EQ(AddEntry(z), 5) << c.what;
    RawDirectory raw = Raw();
    EXPECT_EQ(raw.DateOrder(), c.order) << c.what;  // checks every prev link
    EXPECT_EQ(raw.NamesInOrder(), (std::vector<std::string>{"F", "M", "N", "T", "Z"})) << c.what;
    EXPECT_EQ(raw.entryCount(), 5) << c.what;
    EXPECT_EQ(OpenedDirectory().file.lockDepth, 0) << c.what;
    CloseDirectory();
  }
}

// An entry being linked in whose name another entry has taken since (the
// same file uploaded again before anything met the first try): it is not
// linked, the prev link naming it is set back, and the new entry goes in.
TEST_F(DirectoryTest, InterruptedInsertOfANameListedSinceIsSetBack) {
  // Record 4 ("N2", between F and T) was being linked in: T's prev names
  // it, F's next and the name tree do not. Then its name became "T"'s.
  Bytes b =
      fixture::BuildDirectoryFile({}, {MakeEntry("M", {92, 1, 5}), MakeEntry("F", {92, 1, 4}),
                                       MakeEntry("T", {92, 1, 3}), MakeEntry("T2", {92, 1, 3})});
  RawDirectory r{b};
  ASSERT_EQ(r.name(4), "T2");
  ASSERT_EQ(r.left(3), 0);
  ASSERT_EQ(r.right(3), 4);
  ASSERT_EQ(r.next(2), 4);
  Put32(b, r.At(3) + 5, 0);
  Put32(b, r.At(2) + 13, 3);
  Put32(b, 20, 3);
  b[r.At(4) + 17] = 1;  // "T"
  WriteDir(b);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry z = Entry("Z", {91, 1, 1});
  EXPECT_EQ(AddEntry(z), 5);
  RawDirectory raw = Raw();
  EXPECT_EQ(raw.DateOrder(), (std::vector<std::string>{"M", "F", "T", "Z"}));
  EXPECT_EQ(raw.NamesInOrder(), (std::vector<std::string>{"F", "M", "T", "Z"}));
  EXPECT_EQ(raw.entryCount(), 4);
  EXPECT_EQ(raw.status(4), 0) << "left for korvante-check --repair";
}

TEST_F(DirectoryTest, HeadersOfOtherShapesAreRefused) {
  Build({MakeEntry("ONE", {92, 1, 1})});
  const Bytes good = Raw().b;
  struct Case {
    const char* what;
    size_t at;
    int width;
    int32_t value;
  } cases[] = {
      {"records of 128 bytes", 2, 2, 128},
      {"records of 512 bytes", 2, 2, 512},
      {"records of 0 bytes", 2, 2, 0},
      {"first record inside the directory header", 4, 4, 24},
      {"first record past the end", 4, 4, 100000},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    for (int i = 0; i < c.width; ++i) b[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    WriteDir(b);
    EXPECT_FALSE(OpenDirectory("UPLOADS")) << c.what;
    EXPECT_FALSE(OpenedDirectory().file.isOpen) << c.what;
    FileEntry e = Entry("TWO", {92, 1, 1});
    EXPECT_EQ(AddEntry(e), 0) << c.what;
    EXPECT_EQ(Raw().b, b) << c.what;
  }
}

TEST_F(DirectoryTest, MissingFileLeavesNoDirectoryOpen) {
  Build({MakeEntry("ONE", {92, 1, 1})});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  EXPECT_TRUE(OpenedDirectory().file.isOpen);
  EXPECT_FALSE(OpenDirectory("OTHER"));  // no OTHER.SL2
  EXPECT_FALSE(OpenedDirectory().file.isOpen);
  EXPECT_EQ(NewestEntry(), 0);
  EXPECT_FALSE(OpenDirectory("NOSUCH"));
  CloseDirectory();  // nothing open: nothing happens
  EXPECT_FALSE(OpenedDirectory().file.isOpen);
}

TEST_F(DirectoryTest, OpeningRefreshesTheAreaFromTheHeader) {
  fixture::DirectoryLayout h;
  h.accessLevel = 200;
  h.accessFlags = 0x01020304;
  h.description = "Uploads from callers";
  h.filePath = "e:\\raw";
  h.readOnly = 1;
  h.writeOnly = 3;
  h.freeKilobytes = 4321;
  h.valueTenths = -25;
  h.scanFlags = 0xA0B0C0D0;
  Build({}, h);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileArea* area = FindFileArea("UPLOADS");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->name, "UPLOADS");
  EXPECT_EQ(area->dirFilePath, "C:\\DATA\\");
  EXPECT_EQ(area->description, "Uploads from callers");
  EXPECT_EQ(area->accessLevel, 200);
  EXPECT_EQ(area->accessFlags, 0x01020304u);
  EXPECT_EQ(area->filePath, "e:\\raw\\");  // normalised as FILEDIR.SL2 paths are
  EXPECT_EQ(area->readOnly, 1);
  EXPECT_EQ(area->writeOnly, 3);
  EXPECT_EQ(area->freeKilobytes, 4321);
  EXPECT_EQ(area->valueTenths, -25);
  EXPECT_EQ(OpenedDirectory().areaName, "UPLOADS");
  EXPECT_EQ(OpenedDirectory().header.scanFlags(), 0xA0B0C0D0u);
  EXPECT_EQ(OpenedDirectory().header.entryCount(), 0);
}

TEST_F(DirectoryTest, ReadingNewestFirst) {
  EntryLayout old = MakeEntry("OLD.ZIP", {91, 2, 3});
  old.sizeBlocks = 12;
  old.uploader = 9;
  old.downloads = 4;
  old.digest0 = 7;
  old.starFlag = 1;
  Build({old, MakeEntry("NEW.ZIP", {92, 2, 3})});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  std::vector<std::string> seen;
  FileEntry e;
  for (int32_t n = NewestEntry(); n != 0 && seen.size() < 10; n = e.next()) {
    ReadEntry(n, e);
    seen.push_back(e.fileName());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"NEW.ZIP", "OLD.ZIP"}));
  EXPECT_EQ(e.description(), "about OLD.ZIP");
  EXPECT_EQ(e.sizeBlocks(), 12);
  EXPECT_EQ(e.uploader(), 9);
  EXPECT_EQ(e.downloads(), 4);
  EXPECT_EQ(e.dateAdded(), (PackedDate{91, 2, 3}));
  EXPECT_EQ(e.textDigest(), (std::array<uint8_t, 3>{7, 0, 0}));
  EXPECT_EQ(e.starFlag(), 1);
  // A link outside the file reads as an empty entry, which ends a walk.
  for (int32_t bad : {0, -1, 3, 1000000}) {
    ReadEntry(bad, e);
    EXPECT_EQ(e.raw, FileEntry{}.raw) << bad;
  }
}

// A name that is not listed hangs below the last entry its search met, and
// a listed one is refused with the file unchanged and the listed entry
// handed back: K, right to X, left to M, left again for L.
TEST_F(DirectoryTest, NewNameHangsBelowTheLastEntryItsSearchMet) {
  Build({MakeEntry("K", {92, 1, 3}), MakeEntry("B", {92, 1, 9})});
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  struct Add {
    std::string name;
    PackedDate date;
  } adds[] = {{"X", {92, 1, 9}}, {"A", {92, 1, 1}}, {"M", {92, 1, 5}}, {"C", {93, 1, 1}}};
  int32_t m = 0;
  for (const Add& a : adds) {
    FileEntry e = Entry(a.name, a.date);
    int32_t n = AddEntry(e);
    ASSERT_GT(n, 0);
    if (a.name == "M") m = n;
  }

  FileEntry dup = Entry("M", {99, 1, 1});
  Bytes before = Raw().b;
  EXPECT_EQ(AddEntry(dup), 0);
  EXPECT_EQ(Raw().b, before);
  EXPECT_EQ(dup.dateAdded(), (PackedDate{92, 1, 5}));

  ASSERT_EQ(Raw().left(m), 0);
  FileEntry l = Entry("L", {92, 1, 1});
  int32_t n = AddEntry(l);
  ASSERT_GT(n, 0);
  EXPECT_EQ(Raw().left(m), n);
  EXPECT_EQ(Raw().NamesInOrder(), (std::vector<std::string>{"A", "B", "C", "K", "L", "M", "X"}));
  EXPECT_EQ(Raw().DateOrder(), (std::vector<std::string>{"C", "X", "B", "M", "K", "L", "A"}));
}

// A damaged entry count at the largest value: the entry is still added and
// linked into both indexes, and the count stays there rather than wrapping
// to a negative number (korvante-check reports the mismatch).
TEST_F(DirectoryTest, EntryCountAtItsLargestStaysThere) {
  Bytes bytes = fixture::BuildDirectoryFile({}, {MakeEntry("OLD.ZIP", {92, 1, 1})});
  Put32(bytes, 20, INT32_MAX);
  WriteDir(bytes);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry e = Entry("NEW.ZIP", {92, 3, 5});
  EXPECT_GT(AddEntry(e), 0);
  EXPECT_EQ(Raw().entryCount(), INT32_MAX);
  EXPECT_EQ(Raw().NamesInOrder(), (std::vector<std::string>{"NEW.ZIP", "OLD.ZIP"}));
  EXPECT_EQ(Raw().DateOrder(), (std::vector<std::string>{"NEW.ZIP", "OLD.ZIP"}));
  CloseDirectory();

  // Again from a fresh open, which reads the count from the file.
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  FileEntry more = Entry("MORE.ZIP", {92, 3, 6});
  EXPECT_GT(AddEntry(more), 0);
  CloseDirectory();
  EXPECT_EQ(Raw().entryCount(), INT32_MAX);
  EXPECT_EQ(Raw().NamesInOrder(), (std::vector<std::string>{"MORE.ZIP", "NEW.ZIP", "OLD.ZIP"}));
}

TEST_F(DirectoryTest, ExitHandlerClosesAndReleasesTheLock) {
  Build({});
  SetMultinodeLocking(true);
  ASSERT_TRUE(OpenDirectory("UPLOADS"));
  ASSERT_TRUE(LockRecordFile(OpenedDirectory().file));
  ASSERT_TRUE(LockRecordFile(OpenedDirectory().file));
  try {
    ExitProgram(0);
    FAIL() << "ExitProgram returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_FALSE(OpenedDirectory().file.isOpen);
  // Another node gets the lock at once.
  RecordFile other;
  other.file.path = "C:\\DATA\\UPLOADS.SL2";
  ASSERT_TRUE(OpenRecordFile(other, 256));
  uint32_t idle = fake_->idleTicks();
  EXPECT_TRUE(LockRecordFile(other));
  EXPECT_EQ(fake_->idleTicks(), idle);
  CloseRecordFile(other);
  SetMultinodeLocking(false);
}

TEST(DigestTextTest, Table) {
  struct Case {
    std::string text;
    std::array<uint8_t, 3> digest;
  } cases[] = {
      {"", {0, 0, 0}},
      {"abc", {38, 0, 0}},
      {"ABC", {198, 0, 0}},
      // B: 66 even -> next byte; "BB" fills b1, b2; the fourth B wraps to b1.
      {"BBBB", {132, 66, 66}},
      {"\xff\x01", {0, 0, 0}},  // 255 + 1 wraps to 0 (even): moves on, b2 untouched
      {"\x01\x01\x02", {2, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestText(c.text), c.digest) << c.text;
}

}  // namespace
}  // namespace korvante
