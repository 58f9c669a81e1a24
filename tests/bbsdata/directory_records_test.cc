// The directory file's records: the index keys' comparisons and the field
// accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bbsdata/directory_records.h"

namespace korvante {
namespace {

TEST(CompareTest, Names) {
  struct Case {
    std::string key, stored;
    int result;
  } cases[] = {
      {"A", "B", 0},
      {"B", "A", 2},
      {"SAME", "SAME", 1},
      {"AB", "ABC", 0},
      {"ABC", "AB", 2},
      {"a", "A", 2},
      {"", "A", 0},
      {"", "", 1},
      {"\x80", "z", 2},  // unsigned bytes
      {"FILE.ZIP", "FILE.ZIQ", 0},
  };
  for (const Case& c : cases) {
    FileEntry key, stored;
    key.setFileName(c.key);
    stored.setFileName(c.stored);
    EXPECT_EQ(CompareNames(key, stored), c.result) << c.key << " vs " << c.stored;
  }
}

TEST(CompareTest, EntryDates) {
  FileEntry key, stored;
  stored.setDateAdded({92, 3, 5});
  key.setDateAdded({92, 3, 4});
  EXPECT_EQ(CompareEntryDates(key, stored), 0);
  key.setDateAdded({92, 3, 5});
  EXPECT_EQ(CompareEntryDates(key, stored), 1);
  key.setDateAdded({92, 3, 6});
  EXPECT_EQ(CompareEntryDates(key, stored), 2);
  key.setDateAdded({3, 1, 1});  // 2003
  EXPECT_EQ(CompareEntryDates(key, stored), 2);
  key.setDateAdded({3, 13, 1});  // no date: older than any
  EXPECT_EQ(CompareEntryDates(key, stored), 0);
  stored.setDateAdded({92, 0, 1});
  EXPECT_EQ(CompareEntryDates(key, stored), 1);
}

// The copy-free name and description read the same bytes as the copies,
// including a length byte beyond the field's width.
TEST(FileEntryFieldsTest, ViewsMatchTheCopies) {
  struct Case {
    uint8_t nameLength, descriptionLength;
  } cases[] = {{0, 0}, {5, 17}, {12, 40}, {13, 41}, {255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.nameLength));
    FileEntry e;
    for (size_t i = 0; i < e.raw.size(); ++i) e.raw[i] = static_cast<uint8_t>('A' + i % 26);
    e.raw[17] = c.nameLength;
    e.raw[30] = c.descriptionLength;
    EXPECT_EQ(std::string(e.fileNameView()), e.fileName());
    EXPECT_EQ(std::string(e.descriptionView()), e.description());
    EXPECT_EQ(e.fileNameView().size(), std::min<size_t>(c.nameLength, 12));
    EXPECT_EQ(e.descriptionView().size(), std::min<size_t>(c.descriptionLength, 40));
  }
}

}  // namespace
}  // namespace korvante
