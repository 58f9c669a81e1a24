/*
 * Checks the text form of a file's details in both directions: a filled FileInfo is formatted,
 * compared byte for byte and parsed back, then a table of raw blocks is parsed alone. The table
 * holds what the formatter would not write: missing fields, junk, a number too large and an empty
 * name.
 */
#include "zmodem/file_info.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/param_names.h"

namespace korvante::zmodem {
namespace {

// Goes by the string's length, so NUL bytes inside it are copied too.
std::vector<uint8_t> Raw(const std::string& s) { return {s.begin(), s.end()}; }

TEST(FileInfoTest, WrittenInfoReadsBack) {
  FileInfo info;
  info.name = "GAME.ZIP";
  info.sizeKnown = true;
  info.size = 123456789012ull;
  info.modified = 1700000000;
  info.mode = 0100644;
  info.filesLeft = 3;
  info.bytesLeft = 999;
  const auto raw = FormatFileInfo(info);
  // The size is decimal, the time and mode are octal: 1700000000 goes out as 14524770400. The
  // literal is cut after \0 because a digit right behind it would join the octal escape, and the
  // length 49 counts both NULs.
  EXPECT_EQ(std::string(raw.begin(), raw.end()),
            std::string("GAME.ZIP\0"
                        "123456789012 14524770400 100644 0 3 999\0",
                        49));
  FileInfo back;
  ASSERT_TRUE(ParseFileInfo(raw, &back));
  EXPECT_EQ(back.name, info.name);
  EXPECT_TRUE(back.sizeKnown);
  EXPECT_EQ(back.size, info.size);
  EXPECT_EQ(back.modified, info.modified);
  EXPECT_EQ(back.mode, info.mode);
  EXPECT_EQ(back.filesLeft, info.filesLeft);
  EXPECT_EQ(back.bytesLeft, info.bytesLeft);
}

struct ParseCase {
  const char* name;
  // Rows with a NUL inside give an explicit length, since a bare literal would stop at the first
  // one.
  std::string raw;
  bool ok;
  std::string fileName;
  bool sizeKnown;
  uint64_t size;
  uint64_t modified;
};

class FileInfoParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FileInfoParseTest, FieldsAsGivenOrNotGiven) {
  const ParseCase& c = GetParam();
  FileInfo info;
  EXPECT_EQ(ParseFileInfo(Raw(c.raw), &info), c.ok);
  // A refused block promises nothing about the fields, so those columns are not compared.
  if (!c.ok) return;
  EXPECT_EQ(info.name, c.fileName);
  EXPECT_EQ(info.sizeKnown, c.sizeKnown);
  EXPECT_EQ(info.size, c.size);
  EXPECT_EQ(info.modified, c.modified);
}

// The time 17 is read as octal, 1 * 8 + 7 = 15. A size of 23 nines does not fit 64 bits and counts
// as not given rather than wrapping. After the junk size "x" the time stays 0 although a 1
// follows. Directory parts stay in the name, so whoever opens files by it has to deal with them.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileInfoParseTest,
    ::testing::Values(ParseCase{"name only", std::string("a.txt\0", 6), true, "a.txt", false, 0, 0},
                      ParseCase{"no nul at all", "b.txt", true, "b.txt", false, 0, 0},
                      ParseCase{"size only",
                                std::string("c\0"
                                            "42",
                                            4),
                                true, "c", true, 42, 0},
                      ParseCase{"size and time",
                                std::string("c\0"
                                            "42 17",
                                            7),
                                true, "c", true, 42, 15},
                      ParseCase{"junk after the name", std::string("d\0x 1", 5), true, "d", false,
                                0, 0},
                      ParseCase{"size too large",
                                std::string("e\0"
                                            "99999999999999999999999",
                                            25),
                                true, "e", false, 0, 0},
                      ParseCase{"empty name",
                                std::string("\0"
                                            "12",
                                            3),
                                false, "", false, 0, 0},
                      ParseCase{"nothing", "", false, "", false, 0, 0},
                      ParseCase{"path kept as sent",
                                std::string("../../etc/passwd\0"
                                            "1",
                                            18),
                                true, "../../etc/passwd", true, 1, 0}),
    test::NameOfCase());

}  // namespace
}  // namespace korvante::zmodem
