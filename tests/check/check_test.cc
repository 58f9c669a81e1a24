// korvante-check run as the sysop runs it, on sound and on damaged files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixture/bbs_builder.h"
#include "tests/support/command.h"
#include "tests/support/test_kit.h"

namespace {

namespace fs = std::filesystem;
using korvante::fixture::Bytes;
using korvante::fixture::Date3;
using korvante::fixture::EntryLayout;

using CheckRun = korvante::test::CommandRun;

CheckRun RunCheck(const std::string& args) {
  return korvante::test::RunCommand(std::string(KORVANTE_BINARY_DIR) + "/korvante-check " + args);
}

void Put32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
size_t At(int32_t n) { return 268 + static_cast<size_t>(n - 1) * 256; }

// Record 9, in use, named and dated 1992-01-day (day 0: no date), with the
// date links prev and next and no tree links, at the end of the file.
void AddUnlinkedEntry(Bytes& b, const std::string& name, uint8_t day, int32_t prev, int32_t next) {
  b.resize(At(10), 0);
  const size_t at = At(9);
  b[at + 17] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) b[at + 18 + i] = static_cast<uint8_t>(name[i]);
  b[at + 204] = 92;
  b[at + 205] = day == 0 ? 0 : 1;
  b[at + 206] = day;
  Put32(b, at + 9, prev);
  Put32(b, at + 13, next);
}

EntryLayout MakeEntry(const std::string& name, Date3 date) {
  EntryLayout e;
  e.fileName = name;
  e.dateAdded = date;
  return e;
}

class CheckToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(fs::exists(std::string(KORVANTE_BINARY_DIR) + "/korvante-check"))
        << "build korvante-check first";
    // Tree: M(1) with F(2) left, T(3) right; F has A(4), H(5). Dates make
    // the list 1 2 3 4 5, newest first. Then three free records 6 -> 7 -> 8.
    good_ = korvante::fixture::BuildDirectoryFile(
        {}, {MakeEntry("M", {92, 1, 5}), MakeEntry("F", {92, 1, 4}), MakeEntry("T", {92, 1, 3}),
             MakeEntry("A", {92, 1, 2}), MakeEntry("H", {92, 1, 1})});
    good_.resize(At(9), 0);
    for (int32_t n = 6; n <= 8; ++n) {
      good_[At(n)] = 255;
      Put32(good_, At(n) + 2, n == 8 ? 0 : n + 1);
    }
    Put32(good_, 8, 6);
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = root_ + "/" + name;
    EXPECT_TRUE(korvante::fixture::WriteFileBytes(path, bytes));
    return path;
  }

  korvante::test::TempDir dir_{"korvante-check"};
  std::string root_;
  Bytes good_;
};

TEST_F(CheckToolTest, SoundFilesPass) {
  CheckRun run = RunCheck(Write("UPLOADS.SL2", good_));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("OK, 5 entries in 8 records, 3 free"), std::string::npos) << run.output;

  korvante::fixture::AreaLayout a, b;
  a.name = "GAMES";
  b.name = "UPLOADS";
  run = RunCheck(Write("FILEDIR.SL2", korvante::fixture::BuildFileDir({b, a})));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("OK, 2 areas"), std::string::npos) << run.output;
}

TEST_F(CheckToolTest, EachKindOfDamageIsReported) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    const char* reported;
    bool alone = false;  // the only finding (its consequences are not listed)
  } cases[] = {
      {"record size",
       [](Bytes& b) {
         b[2] = 128;
         b[3] = 0;
       },
       "record size 128"},
      {"first record inside the header", [](Bytes& b) { Put32(b, 4, 100); }, "inside the headers"},
      {"name order", [](Bytes& b) { b[At(4) + 18] = 'Z'; }, "name tree out of order"},
      {"duplicate name", [](Bytes& b) { b[At(5) + 18] = 'F'; }, "repeats the name"},
      {"tree cycle", [](Bytes& b) { Put32(b, At(3) + 5, 1); }, "reached twice in the name tree"},
      {"tree link outside", [](Bytes& b) { Put32(b, At(2) + 1, 40); }, "outside 1..8"},
      {"date order", [](Bytes& b) { b[At(4) + 206] = 9; }, "date list out of order"},
      {"prev link", [](Bytes& b) { Put32(b, At(3) + 9, 1); }, "prev link is 1"},
      {"date cycle", [](Bytes& b) { Put32(b, At(5) + 13, 2); }, "reached twice in the date list"},
      {"entry missing from the date list", [](Bytes& b) { Put32(b, At(4) + 13, 0); },
       "not in the date list"},
      {"entryCount", [](Bytes& b) { Put32(b, 20, 6); }, "entryCount is 6"},
      {"free record in use", [](Bytes& b) { b[At(7)] = 0; }, "not 255"},
      {"free list cycle", [](Bytes& b) { Put32(b, At(8) + 2, 6); },
       "free list: record 6 reached twice"},
      {"free list into the tree", [](Bytes& b) { Put32(b, At(8) + 2, 3); },
       "in the name tree and on the free list"},
      {"free list link outside", [](Bytes& b) { Put32(b, 8, -4); }, "outside 1..8"},
      {"tree record marked free", [](Bytes& b) { b[At(3)] = 255; }, "status marks it free"},
      {"truncated", [](Bytes& b) { b.resize(100); }, "shorter than its headers"},
      // The links name the records that are gone: one line, the cut.
      {"cut inside its last records", [](Bytes& b) { b.resize(At(7) + 40); },
       "the file is cut short: its last record has 40 bytes, and links name records up to", true},
  };
  for (const Case& c : cases) {
    Bytes b = good_;
    c.damage(b);
    CheckRun run = RunCheck(Write("DAMAGED.SL2", b));
    EXPECT_EQ(run.code, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.reported), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("damage found in 1 of 1 file"), std::string::npos) << run.output;
    if (c.alone) {
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << c.what << "\n"
                                                                           << run.output;
    }
  }
}

// Date order by the century window; an order only the older rule (every
// year byte below 87 is day 0) explains is a note.
TEST_F(CheckToolTest, DateOrderByTheCenturyWindow) {
  using korvante::fixture::DirectoryLayout;
  struct Case {
    const char* what;
    bool oldRule;
    std::vector<EntryLayout> entries;
    int code;
    const char* reported;  // nullptr: no note about the date list
  } cases[] = {
      {"2026 ahead of the 1990s",
       false,
       {MakeEntry("A", {92, 1, 1}), MakeEntry("B", {99, 1, 1}), MakeEntry("C", {26, 12, 23}),
        MakeEntry("D", {92, 13, 1})},
       0,
       nullptr},
      {"the older rule's tail",
       true,
       {MakeEntry("A", {92, 1, 1}), MakeEntry("B", {95, 1, 1}), MakeEntry("C", {0, 1, 1}),
        MakeEntry("D", {26, 12, 1})},
       0,
       "note: date list: 1 entry follows an older one"},
  };
  for (const Case& c : cases) {
    DirectoryLayout header;
    header.oldDateRule = c.oldRule;
    CheckRun run =
        RunCheck(Write("DATES.SL2", korvante::fixture::BuildDirectoryFile(header, c.entries)));
    EXPECT_EQ(run.code, c.code) << c.what << "\n" << run.output;
    if (c.reported == nullptr) {
      EXPECT_EQ(run.output.find("note: date list"), std::string::npos) << c.what << "\n"
                                                                       << run.output;
    } else {
      EXPECT_NE(run.output.find(c.reported), std::string::npos) << c.what << "\n" << run.output;
    }
  }
  // Out of order by both rules: 1995 behind 1992 is damage.
  Bytes b = good_;
  b[At(5) + 204] = 95;
  CheckRun run = RunCheck(Write("DATES.SL2", b));
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("date list out of order: record 5 (1995-01-01) follows the older "
                            "record 4 (1992-01-02)"),
            std::string::npos)
      << run.output;
}

// --repair mends what the links settle and says so; the original is kept
// beside the file first.
TEST_F(CheckToolTest, RepairMendsWhatTheLinksSettle) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    std::vector<const char*> repaired;
  } cases[] = {
      {"prev link left by an interrupted insert",
       [](Bytes& b) {
         Put32(b, At(3) + 9, 1);
         Put32(b, 20, 4);
       },
       {"repaired: record 3 prev link 1 -> 2", "repaired: entryCount 4 -> 5"}},
      {"date head left by an interrupted insert",
       [](Bytes& b) { Put32(b, 16, 2); },
       {"repaired: date head 2 -> 1"}},
      {"prev link of the head",
       [](Bytes& b) { Put32(b, At(1) + 9, 4); },
       {"repaired: record 1 prev link 4 -> 0"}},
      {"free list into the tree",
       [](Bytes& b) { Put32(b, At(8) + 2, 3); },
       {"repaired: free list rebuilt (head 6 -> 6): the 3 records"}},
      {"free list cycle",
       [](Bytes& b) { Put32(b, At(8) + 2, 6); },
       {"free list rebuilt (head 6 -> 6): the 3 records"}},
      {"free list head outside",
       [](Bytes& b) { Put32(b, 8, 77); },
       {"free list rebuilt (head 77 -> 6): the 3 records"}},
      {"free record taken but not listed",
       [](Bytes& b) { b[At(6)] = 0; },
       {"free list rebuilt (head 6 -> 7): the 2 records"}},
      // An insert of record 3 stopped after its own record and the name tree.
      {"entry left out of the date list",
       [](Bytes& b) {
         Put32(b, At(2) + 13, 4);
         Put32(b, At(4) + 9, 2);
         Put32(b, 20, 4);
       },
       {"repaired: record 3 linked into the date list between record 2 and record 4",
        "repaired: entryCount 4 -> 5"}},
      {"oldest entry left out of the date list",
       [](Bytes& b) { Put32(b, At(4) + 13, 0); },
       {"repaired: record 5 linked into the date list between record 4 and the end"}},
      // The same after later inserts: its own links name entries that are no
      // longer its neighbours; its date still gives its place.
      {"entry left out of the date list, its links stale",
       [](Bytes& b) {
         Put32(b, At(2) + 13, 4);
         Put32(b, At(4) + 9, 2);
         Put32(b, At(3) + 9, 1);
         Put32(b, At(3) + 13, 5);
       },
       {"repaired: record 3 linked into the date list between record 2 and record 4 (where its "
        "date goes)"}},
      // An insert of record 3 stopped after its own record and the prev link
      // of the entry after it: into the name tree, then the date list.
      {"entry being linked in",
       [](Bytes& b) {
         Put32(b, At(1) + 5, 0);
         Put32(b, At(2) + 13, 4);
         Put32(b, 20, 4);
       },
       {"repaired: record 3 linked into the name tree under record 1",
        "repaired: record 2 next link 4 -> 3 (record 3 was being linked in before record 4",
        "repaired: entryCount 4 -> 5"}},
      {"entry being linked in at the head",
       [](Bytes& b) {
         Put32(b, At(2) + 1, 0);  // record 4 (A), now the newest, out of the tree
         b[At(4) + 206] = 9;
         Put32(b, At(1) + 9, 4);
         Put32(b, At(4) + 9, 0);
         Put32(b, At(4) + 13, 1);
         Put32(b, At(3) + 13, 5);  // A's old place in the list closed up
         Put32(b, At(5) + 9, 3);
         Put32(b, 20, 4);
       },
       {"repaired: record 4 linked into the name tree under record 2",
        "repaired: date head 1 -> 4 (record 4 was being linked in before record 1",
        "repaired: entryCount 4 -> 5"}},
      // Records taken for inserts that never linked them.
      {"records neither indexed nor free",
       [](Bytes& b) {
         b.resize(At(11), 0);
         b[At(10) + 17] = 1;
         b[At(10) + 18] = 'Q';
       },
       {"repaired: 2 records put on the free list, neither indexed nor free (9, 10)"}},
      // An insert killed after it wrote its record, before the first link:
      // a complete entry, adopted where its links and date put it; one
      // whose name another entry holds by now is freed.
      {"complete entry written but not linked",
       [](Bytes& b) { AddUnlinkedEntry(b, "NEW.ZIP", 6, 0, 1); },
       {"repaired: record 9 linked into the name tree under record 3",
        "repaired: record 9 linked into the date list between the head and record 1",
        "repaired: record 9 adopted: a complete entry \"NEW.ZIP\"", "repaired: entryCount 5 -> 6"}},
      {"complete entry written but not linked, its neighbours changed since",
       [](Bytes& b) { AddUnlinkedEntry(b, "NEW.ZIP", 2, 2, 5); },
       {"repaired: record 9 linked into the date list between record 3 and record 4",
        "repaired: record 9 adopted"}},
      {"unlinked entry whose name is listed by now",
       [](Bytes& b) { AddUnlinkedEntry(b, "H", 6, 0, 1); },
       {"repaired: 1 record put on the free list, neither indexed nor free (9)"}},
      {"unlinked entry without a date",
       [](Bytes& b) { AddUnlinkedEntry(b, "NEW.ZIP", 0, 0, 1); },
       {"repaired: 1 record put on the free list, neither indexed nor free (9)"}},
  };
  for (const Case& c : cases) {
    Bytes damaged = good_;
    c.damage(damaged);
    fs::remove_all(root_);
    fs::create_directory(root_);
    std::string path = Write("UPLOADS.SL2", damaged);
    CheckRun run = RunCheck("--repair " + path);
    EXPECT_EQ(run.code, 0) << c.what << "\n" << run.output;
    for (const char* line : c.repaired) {
      EXPECT_NE(run.output.find(line), std::string::npos) << c.what << "\n" << run.output;
    }
    EXPECT_NE(run.output.find("original kept as " + path + ".bak"), std::string::npos)
        << run.output;
    EXPECT_EQ(korvante::fixture::ReadFileBytes(path + ".bak"), damaged) << c.what;
    // The mended file passes the check as it stands, with no space lost.
    CheckRun again = RunCheck(path);
    EXPECT_EQ(again.code, 0) << c.what << "\n" << again.output;
    EXPECT_EQ(again.output.find("neither indexed"), std::string::npos) << c.what << "\n"
                                                                       << again.output;
  }
  // The prev links and the free list come back exactly as they were built.
  Bytes damaged = good_;
  Put32(damaged, At(3) + 9, 1);
  Put32(damaged, At(8) + 2, 3);
  std::string path = Write("UPLOADS.SL2", damaged);
  EXPECT_EQ(RunCheck("--repair " + path).code, 0);
  EXPECT_EQ(korvante::fixture::ReadFileBytes(path), good_);
}

TEST_F(CheckToolTest, RepairLeavesWhatItCannotSettleAndKeepsEveryCopy) {
  // A cycle in the name tree: nothing to mend, nothing written, no copy.
  Bytes cycle = good_;
  Put32(cycle, At(3) + 5, 1);
  std::string path = Write("UPLOADS.SL2", cycle);
  CheckRun run = RunCheck("--repair " + path);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("not mended: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("reached twice in the name tree"), std::string::npos) << run.output;
  EXPECT_EQ(korvante::fixture::ReadFileBytes(path), cycle);
  EXPECT_FALSE(fs::exists(path + ".bak"));

  // A tree link out of the file and a stale prev link: the prev link is
  // mended, the tree and entryCount (which an unsound tree cannot settle)
  // are left and reported.
  Bytes both = good_;
  Put32(both, At(2) + 1, 40);
  Put32(both, At(3) + 9, 1);
  Put32(both, 20, 9);
  Write("UPLOADS.SL2", both);
  run = RunCheck("--repair " + path);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("repaired: record 3 prev link 1 -> 2"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("not mended: record 2 left link 40 outside 1..8"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("not mended: entryCount is 9"), std::string::npos) << run.output;
  EXPECT_EQ(korvante::fixture::ReadFileBytes(path + ".bak"), both);

  // Records 3 and 4 both out of the date list, both naming the place
  // between 2 and 5 as theirs: each goes in where its date gives.
  Bytes twice = good_;
  Put32(twice, At(2) + 13, 5);
  Put32(twice, At(5) + 9, 2);
  Put32(twice, At(4) + 9, 2);
  Put32(twice, At(4) + 13, 5);
  Put32(twice, At(3) + 13, 5);
  fs::remove(path + ".bak");
  Write("UPLOADS.SL2", twice);
  run = RunCheck("--repair " + path);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("repaired: record 3 linked into the date list between record 2 and "
                            "record 5 (where its date goes)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("repaired: record 4 linked into the date list between record 3 and "
                            "record 5 (where its date goes)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(korvante::fixture::ReadFileBytes(path), good_);
  fs::remove(path + ".bak");
  Write("UPLOADS.SL2", both);
  ASSERT_EQ(RunCheck("--repair " + path).code, 1);

  // A second repair keeps its own copy beside the first.
  Bytes again = korvante::fixture::ReadFileBytes(path);
  Put32(again, At(4) + 9, 5);
  Write("UPLOADS.SL2", again);
  run = RunCheck("--repair " + path);
  EXPECT_NE(run.output.find("original kept as " + path + ".bak2"), std::string::npos) << run.output;
  EXPECT_EQ(korvante::fixture::ReadFileBytes(path + ".bak"), both);
  EXPECT_EQ(korvante::fixture::ReadFileBytes(path + ".bak2"), again);

  // A sound file: nothing to say, no copy.
  fs::remove(path + ".bak");
  fs::remove(path + ".bak2");
  Write("UPLOADS.SL2", good_);
  run = RunCheck("--repair " + path);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output.find("repaired"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(path + ".bak"));
}

TEST_F(CheckToolTest, WholeBbsFromItsDataDirectory) {
  fs::create_directory(root_ + "/data");
  korvante::fixture::AreaLayout a, b, c;
  a.name = "GAMES";
  b.name = "UPLOADS";
  c.name = "EMPTY";  // no directory file
  for (auto* area : {&a, &b, &c}) area->dirFilePath = "C:" + root_ + "/data/";
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/FILEDIR.SL2",
                                                korvante::fixture::BuildFileDir({b, a, c})));
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/UPLOADS.SL2", good_));
  // Found whatever the letter case on disk.
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(
      root_ + "/data/games.sl2", korvante::fixture::BuildDirectoryFile({}, {MakeEntry("X", {})})));

  // The area without a directory file could not be checked: not "OK".
  CheckRun run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("GAMES ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("OK, 1 entries"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("OK, 5 entries"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("EMPTY ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("cannot be read (No such file or directory); not checked"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("korvante-check: no damage in 3 files checked; 1 file could not be "
                            "checked"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find(" OK\n"), std::string::npos) << run.output;

  // With every named file there and sound, the summary is "OK".
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/EMPTY.SL2", good_));
  run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("korvante-check: 4 files OK"), std::string::npos) << run.output;

  Bytes damaged = good_;
  Put32(damaged, 20, 9);
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/UPLOADS.SL2", damaged));
  run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("UPLOADS ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("entryCount is 9"), std::string::npos) << run.output;
}

// FILEDIR.SL2 with records shorter than the area path field: the path is
// what the record holds, even where its length byte runs past the record
// and the file.
// Files in an area's own directory that no entry lists (a transfer that
// stored a file and never reported it) are named, as notes: the check still
// passes, and the sysop decides.
TEST_F(CheckToolTest, UnlistedFilesOfAnAreaAreNamed) {
  fs::create_directories(root_ + "/data");
  fs::create_directories(root_ + "/up/.korvante-staging-1");
  korvante::fixture::AreaLayout a;
  a.name = "UPLOADS";
  a.dirFilePath = "C:" + root_ + "/data/";
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/FILEDIR.SL2",
                                                korvante::fixture::BuildFileDir({a})));
  korvante::fixture::DirectoryLayout header;
  header.filePath = "C:" + root_ + "/up/";
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(
      root_ + "/data/UPLOADS.SL2",
      korvante::fixture::BuildDirectoryFile(header, {MakeEntry("LISTED.ZIP", {92, 1, 1})})));
  for (const char* name : {"listed.zip", "STRAY.ZIP", ".hidden", ".korvante-staging-1/PART.ZIP"}) {
    ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/up/" + name, {1, 2, 3}));
  }
  CheckRun run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("UPLOADS: note: unlisted file of the area: STRAY.ZIP (in " + root_ +
                            "/up; list it or remove it)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(korvante::test::CountOf(run.output, "unlisted file"), 1) << run.output;
}

TEST_F(CheckToolTest, AreaPathIsCutAtTheEndOfASmallRecord) {
  fs::create_directory(root_ + "/data");
  const size_t recordSize = 40;
  Bytes b(24 + recordSize, 0);
  b[0] = 0xAB;
  b[1] = 0xCD;
  b[2] = static_cast<uint8_t>(recordSize);
  Put32(b, 4, 24);  // first record
  Put32(b, 12, 1);  // name root
  const std::string name = "AREA", path = "C:\\NOWHERE\\XY";
  b[24 + 17] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), b.begin() + 24 + 18);
  b[24 + 26] = 40;  // more than the record and the file hold
  std::copy(path.begin(), path.end(), b.begin() + 24 + 27);
  ASSERT_EQ(path.size(), recordSize - 27);
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/FILEDIR.SL2", b));

  // The area's directory file is not there, so the run cannot be OK; what
  // shows is the path the record holds.
  CheckRun run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("OK, 1 areas"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("AREA (" + path + "AREA.SL2): cannot be read"), std::string::npos)
      << run.output;
}

TEST_F(CheckToolTest, CommandLineErrors) {
  EXPECT_EQ(RunCheck("").code, 2);
  EXPECT_EQ(RunCheck("--bogus").code, 2);
  EXPECT_EQ(RunCheck("--bbs").code, 2);
  CheckRun run = RunCheck(root_ + "/NOSUCH.SL2");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find("cannot be read"), std::string::npos) << run.output;
  for (const char* answered : {"--help", "--version"}) {
    run = RunCheck(std::string(answered) + " " + root_ + "/NOSUCH.SL2");
    EXPECT_EQ(run.code, 0) << answered;
    EXPECT_EQ(run.output.find("cannot be read"), std::string::npos) << run.output;
  }
}

// A file named but not checkable is never "OK", whatever else was sound.
TEST_F(CheckToolTest, FilesThatCouldNotBeCheckedFailTheRun) {
  const std::string sound = Write("GOOD.SL2", good_);
  fs::create_directory(root_ + "/ADIR.SL2");
  struct Case {
    const char* what;
    std::string args;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"missing", sound + " " + root_ + "/MISSING.SL2", "No such file or directory"},
      {"a directory", sound + " " + root_ + "/ADIR.SL2", "Is a directory"},
  };
  for (const Case& c : cases) {
    CheckRun run = RunCheck(c.args);
    EXPECT_EQ(run.code, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.reported), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("no damage in 1 file checked; 1 file could not be checked"),
              std::string::npos)
        << c.what << "\n"
        << run.output;
  }
  if (geteuid() != 0) {
    const std::string locked = Write("LOCKED.SL2", good_);
    fs::permissions(locked, fs::perms::none);
    CheckRun run = RunCheck(locked);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
  }
}

TEST_F(CheckToolTest, AreaOnADriveWithoutMappingIsNotChecked) {
  fs::create_directory(root_ + "/data");
  korvante::fixture::AreaLayout a;
  a.name = "GAMES";
  a.dirFilePath = "Q:\\GAMES\\";
  ASSERT_TRUE(korvante::fixture::WriteFileBytes(root_ + "/data/FILEDIR.SL2",
                                                korvante::fixture::BuildFileDir({a})));
  CheckRun run = RunCheck("--bbs " + root_ + "/data");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("GAMES (Q:\\GAMES\\GAMES.SL2): the path maps to no host file (drive Q: "
                            "is not mapped: KORVANTE_DRIVE_Q is not set); not checked"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("1 file could not be checked"), std::string::npos) << run.output;
}

}  // namespace
