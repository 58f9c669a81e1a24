// FILEDIR.SL2 loaded into the area list: order, paths, access, damaged trees.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/modules.h"
#include "bbsdata/config.h"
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
using fixture::AreaLayout;
using fixture::Bytes;

// Stores v low byte first, as the file's links are laid out. The cast to unsigned keeps the bit
// pattern of a negative link, so -7 is written as F9 FF FF FF. Nothing checks the range: at + 3
// must lie inside b.
void Put32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// FILEDIR.SL2 from the fixture builder (records of 312 bytes from offset 24).
constexpr size_t kFirstArea = 24;
// Records are numbered from 1, as the tree links are: AreaAt(1) is 24 and AreaAt(4) is 24 + 3 *
// 312 = 960. A link of 0 means no record and must not be passed here, since n - 1 would wrap.
size_t AreaAt(size_t n, size_t recordSize = 312) { return kFirstArea + (n - 1) * recordSize; }

// The cap of 100000 is well above the largest list built here (20000), so a list that looped would
// fail the comparison instead of hanging the test.
std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (FileArea* a = FileAreaList(); a != nullptr && names.size() < 100000; a = a->next)
    names.push_back(a->name);
  return names;
}

class FileAreasTest : public coretest::CoreTest {
 protected:
  void SetUp() override {
    StartNode();
    fs::create_directory(root_ + "/DATA");
    MutableConfig().dataPath = "C:\\DATA\\";
  }
  void TearDown() override {
    FreeFileAreas();
    CoreTest::TearDown();
  }
  void WriteFileDir(const Bytes& bytes) {
    ASSERT_TRUE(fixture::WriteFileBytes(root_ + "/DATA/FILEDIR.SL2", bytes));
  }
  static AreaLayout Area(const std::string& name) {
    AreaLayout a;
    a.name = name;
    a.dirFilePath = "C:\\DATA\\";
    a.filePath = "C:\\FILES\\" + name + "\\";
    return a;
  }
  // The order of the names is the order of insertion, so it decides both the record numbers and
  // the shape of the tree.
  static std::vector<AreaLayout> Areas(const std::vector<std::string>& names) {
    std::vector<AreaLayout> areas;
    for (const std::string& n : names) areas.push_back(Area(n));
    return areas;
  }
};

TEST_F(FileAreasTest, MissingFileOrEmptyTreeGivesEmptyList) {
  LoadFileAreas();
  EXPECT_EQ(FileAreaList(), nullptr);

  WriteFileDir(fixture::BuildFileDir({}));
  LoadFileAreas();
  EXPECT_EQ(FileAreaList(), nullptr);
}

TEST_F(FileAreasTest, ListIsInNameOrderWhateverTheInsertionOrder) {
  std::vector<std::string> names;
  // 7919 shares no factor with 1000, so the 200 numbers are all different. They are not padded, so
  // the order is that of strings and not of numbers: "A109" (i = 11) comes before "A3" (i = 37).
  for (int i = 0; i < 200; ++i) names.push_back("A" + std::to_string(i * 7919 % 1000));
  std::mt19937 rng(5);
  std::shuffle(names.begin(), names.end(), rng);
  WriteFileDir(fixture::BuildFileDir(Areas(names)));
  LoadFileAreas();
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ListedNames(), sorted);
}

// Areas added in name order make a chain of right links as deep as the file:
// the walk must not depend on the tree's height.
TEST_F(FileAreasTest, DeepChainsLoadInOrder) {
  std::vector<std::string> ascending, descending;
  for (int i = 0; i < 20000; ++i) {
    char name[9];
    // Five padded digits make string order equal to numeric order, and the six characters fit an
    // area name, which holds eight.
    snprintf(name, sizeof name, "N%05d", i);
    ascending.push_back(name);
  }
  descending.assign(ascending.rbegin(), ascending.rend());
  // Descending insertion gives the mirror image, a chain of left links, where the walk has to go
  // down all 20000 records before it can list the first name.
  for (const auto* order : {&ascending, &descending}) {
    WriteFileDir(fixture::BuildFileDir(Areas(*order)));
    LoadFileAreas();
    EXPECT_EQ(ListedNames(), ascending);
  }
}

TEST_F(FileAreasTest, CopiesEveryFieldAndCutsLongStrings) {
  AreaLayout a = Area("GAMES");
  a.dirFilePath = "D:\\BBS\\DIRS\\";
  a.description = "Games and more";
  // The numbers sit where a wrong width or sign would show: negative level and value, the top bit
  // of the flags, and 65535, which a signed 16-bit read would turn into -1.
  a.accessLevel = -3;
  a.accessFlags = 0x80000001u;
  a.filePath = "D:\\FILES\\GAMES\\";
  a.readOnly = 1;
  a.writeOnly = 2;
  a.freeKilobytes = 65535;
  a.valueTenths = -15;
  Bytes b = fixture::BuildFileDir({a});
  LoadFileAreas();  // nothing yet
  WriteFileDir(b);
  LoadFileAreas();
  FileArea* area = FileAreaList();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->next, nullptr);
  EXPECT_EQ(area->name, "GAMES");
  EXPECT_EQ(area->dirFilePath, "D:\\BBS\\DIRS\\");
  EXPECT_EQ(area->description, "Games and more");
  EXPECT_EQ(area->accessLevel, -3);
  EXPECT_EQ(area->accessFlags, 0x80000001u);
  EXPECT_EQ(area->filePath, "D:\\FILES\\GAMES\\");
  EXPECT_EQ(area->readOnly, 1);
  EXPECT_EQ(area->writeOnly, 2);
  EXPECT_EQ(area->freeKilobytes, 65535);
  EXPECT_EQ(area->valueTenths, -15);

  // Length bytes larger than their fields are cut to the field.
  b[AreaAt(1) + 17] = 200;
  // Each string is a length byte followed by its full field, so the offsets follow from the
  // widths: 17 + 1 + 8 = 26 for the directory path and 26 + 1 + 40 = 67 for the description.
  b[AreaAt(1) + 26] = 255;
  b[AreaAt(1) + 67] = 99;
  WriteFileDir(b);
  LoadFileAreas();
  // The list has to be fetched again, because the reload replaced the one the old pointer belonged
  // to.
  area = FileAreaList();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->name.size(), 8u);
  EXPECT_EQ(area->dirFilePath.size(), 40u);
  EXPECT_EQ(area->description.size(), 40u);
}

TEST_F(FileAreasTest, FilePathIsNormalisedWithTheCurrentDrive) {
  const std::string full38 = "D:\\" + std::string(35, 'X');   // 38, no backslash
  // With the drive in front this is 39 characters, so the cut to 38 drops the last Y and leaves no
  // room for a backslash: "C:\" and 35 Ys.
  const std::string noDrive37 = "\\" + std::string(36, 'Y');  // 37
  // A colon in second place counts as a drive; otherwise the current one goes in front, so ":X"
  // becomes "C::X\". A backslash is then added unless the text already ends in one or is only a
  // drive, as "E:" is.
  struct Case {
    std::string stored;
    std::string loaded;
  } cases[] = {
      {"\\FILES\\UP", "C:\\FILES\\UP\\"},
      {"D:\\FILES", "D:\\FILES\\"},
      {"E:", "E:"},
      {"", "C:"},
      {":X", "C::X\\"},
      {"FILES\\", "C:FILES\\"},
      {"C:\\OK\\", "C:\\OK\\"},
      // No room for the backslash in 38 characters: kept as it is.
      {full38, full38},
      // The drive letter in front, then cut to 38.
      {noDrive37, ("C:" + noDrive37 + "\\").substr(0, 38)},
  };
  std::vector<AreaLayout> areas;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The area is named after its row number, so the checks don't depend on list order. P0 and P3
    // are looked up again below: moving the first or fourth row breaks those lines.
    AreaLayout a = Area("P" + std::to_string(i));
    a.filePath = cases[i].stored;
    areas.push_back(a);
  }
  WriteFileDir(fixture::BuildFileDir(areas));
  LoadFileAreas();
  for (size_t i = 0; i < std::size(cases); ++i) {
    FileArea* a = FindFileArea("P" + std::to_string(i));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->filePath, cases[i].loaded) << "stored " << cases[i].stored;
  }

  // On drive D the drive letter follows.
  fs::create_directory(root_ + "/ddrive");
  fake_->MapDrive('D', root_ + "/ddrive");
  fake_->SetCurrentDirectory("D:\\");
  ASSERT_EQ(fake_->CurrentDrive(), 4);
  // The drive is filled in while loading, so the same file has to be loaded again to show the new
  // one.
  LoadFileAreas();
  EXPECT_EQ(FindFileArea("P0")->filePath, "D:\\FILES\\UP\\");
  EXPECT_EQ(FindFileArea("P3")->filePath, "D:");
}

// A damaged tree: a link back up (a cycle) or past the end of the file ends
// that branch; every area reached is listed once and the load ends.
TEST_F(FileAreasTest, CyclesAndBadLinksEndTheBranch) {
  // Inserted M, F, T, A, H: M(1) has left F(2), right T(3); F has A(4), H(5).
  Bytes good = fixture::BuildFileDir(Areas({"M", "F", "T", "A", "H"}));
  // linkOffset 1 is the left link and 5 the right one. A link back to a visited record loses
  // nothing, but a bad link in place of a good one loses the branch below it: 6, one past the five
  // records, in F's left link drops A and keeps H.
  struct Case {
    const char* what;
    size_t record;
    size_t linkOffset;
    int32_t value;
    std::vector<std::string> expected;
  } cases[] = {
      {"leaf links to root", 4, 1, 1, {"A", "F", "H", "M", "T"}},
      {"right link to itself", 3, 5, 3, {"A", "F", "H", "M", "T"}},
      {"leaf links to its parent", 5, 5, 2, {"A", "F", "H", "M", "T"}},
      {"link past the end", 2, 1, 6, {"F", "H", "M", "T"}},
      {"negative link", 1, 5, -7, {"A", "F", "H", "M"}},
      {"huge link", 1, 1, 0x7fffffff, {"M", "T"}},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    Put32(b, AreaAt(c.record) + c.linkOffset, c.value);
    WriteFileDir(b);
    LoadFileAreas();
    EXPECT_EQ(ListedNames(), c.expected) << c.what;
  }
  Bytes b = good;
  Put32(b, 12, 9);  // root past the end
  WriteFileDir(b);
  LoadFileAreas();
  EXPECT_EQ(FileAreaList(), nullptr);
}

TEST_F(FileAreasTest, RecordSizes) {
  // Up to the door's 312-byte buffer: loaded. Larger: refused, empty list.
  WriteFileDir(fixture::BuildFileDir(Areas({"B", "A"}), 160));
  LoadFileAreas();
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"A", "B"}));

  Bytes big = fixture::BuildFileDir(Areas({"B", "A"}), 313);
  WriteFileDir(big);
  LoadFileAreas();
  // The list of the 160-byte load must be gone too: a refused file leaves no earlier areas behind.
  EXPECT_EQ(FileAreaList(), nullptr);

  Bytes zero = fixture::BuildFileDir(Areas({"B", "A"}));
  // Bytes 2 and 3 of the header hold the record size. With 0, every record would start at the same
  // offset.
  zero[2] = zero[3] = 0;
  WriteFileDir(zero);
  LoadFileAreas();
  EXPECT_EQ(FileAreaList(), nullptr);
}

TEST_F(FileAreasTest, ReloadReplacesTheList) {
  WriteFileDir(fixture::BuildFileDir(Areas({"ONE", "TWO"})));
  LoadFileAreas();
  EXPECT_EQ(ListedNames().size(), 2u);
  WriteFileDir(fixture::BuildFileDir(Areas({"THREE"})));
  LoadFileAreas();
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"THREE"}));
  // TearDown frees once more, so freeing an empty list has to be harmless.
  FreeFileAreas();
  EXPECT_EQ(FileAreaList(), nullptr);
}

// The key may stand anywhere in a name, letter case counts, and the first match in name order is
// returned. "UP" is found ahead of "UPA" although it was inserted last, because it sorts first; an
// empty key matches the first area.
TEST_F(FileAreasTest, FindFileArea) {
  struct Case {
    std::vector<std::string> areas;
    std::string key;
    const char* found;  // nullptr: none
  } cases[] = {
      {{"GAMES", "UPLOADS"}, "UPLOADS", "UPLOADS"},
      {{"GAMES", "UPLOADS"}, "UP", "UPLOADS"},
      {{"GAMES", "UPLOADS"}, "LOAD", "UPLOADS"},
      {{"GAMES", "UPLOADS"}, "up", nullptr},
      {{"GAMES", "UPLOADS"}, "XYZ", nullptr},
      {{"GAMES", "UPLOADS"}, "", "GAMES"},
      {{"UP", "UPLOADS"}, "UP", "UP"},
      {{"UPA", "UPB", "UP"}, "UP", "UP"},
      {{"UPA", "UPB"}, "UP", "UPA"},
      {{"AXUP", "BUP"}, "UP", "AXUP"},
      {{"GAMES", "UPLOADS"}, "UPLOADSX", nullptr},
  };
  for (const Case& c : cases) {
    WriteFileDir(fixture::BuildFileDir(Areas(c.areas)));
    LoadFileAreas();
    FileArea* a = FindFileArea(c.key);
    if (c.found == nullptr) {
      EXPECT_EQ(a, nullptr) << "key " << c.key;
    } else {
      ASSERT_NE(a, nullptr) << "key " << c.key;
      EXPECT_EQ(a->name, c.found) << "key " << c.key;
    }
  }
}

// The user's level must reach the area's and every area flag must be held: 0x4 against 0x5 lacks
// bit 0 and is refused. Levels compare as signed numbers, so -5 does not reach -4.
TEST_F(FileAreasTest, CanAccessArea) {
  struct Case {
    int16_t areaLevel;
    uint32_t areaFlags;
    int16_t userLevel;
    uint32_t userFlags;
    bool allowed;
  } cases[] = {
      {10, 0, 10, 0, true},
      {10, 0, 9, 0, false},
      {10, 0x5, 50, 0x7, true},
      {10, 0x5, 50, 0x4, false},        // higher level, one bit missing
      {60, 0x5, 59, 0x5, false},        // every bit, one level short
      {300, 0xffffffff, 254, 0, true},  // 254 and up pass everything
      {300, 0xffffffff, 255, 0, true},
      {300, 0, 253, 0xffffffff, false},
      {-5, 0, -5, 0, true},
      {-4, 0, -5, 0, false},
      {0, 0x80000000u, 100, 0x80000000u, true},
  };
  FileArea area;
  UserRecord user;
  for (const Case& c : cases) {
    area.accessLevel = c.areaLevel;
    area.accessFlags = c.areaFlags;
    user.setUserLevel(c.userLevel);
    user.setUserFlags(c.userFlags);
    EXPECT_EQ(CanAccessArea(&area, user), c.allowed)
        << c.areaLevel << "/" << c.areaFlags << " user " << c.userLevel << "/" << c.userFlags;
  }
  // The user still has level 100 from the last row, which was let in, so only the null area causes
  // this refusal. FindFileArea returns null when nothing matches.
  EXPECT_FALSE(CanAccessArea(nullptr, user));
}

}  // namespace
}  // namespace korvante
