// Consistency checks of the BBS's indexed record files (FILEDIR.SL2 and the
// areas' directory files), for the sysop. The files are read here from
// their documented offsets with code of this tool's own, so that a fault in
// the door's readers cannot hide the same fault in the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvante::check {

enum class FileKind {
  kAreaList,   // FILEDIR.SL2: name tree only
  kDirectory,  // an area's directory file: name tree and date list
};

struct AreaLink {
  std::string name;
  std::string dirFilePath;  // DOS path prefix of the area's directory file
};

struct CheckResult {
  std::vector<std::string> problems;  // damage
  std::vector<std::string> notes;     // worth knowing, not damage
  int32_t records = 0;
  int32_t entries = 0;  // records in the name tree
  int32_t freeRecords = 0;
  std::vector<AreaLink> areas;  // FILEDIR.SL2: the areas in name order
  // A directory file: the names of the name tree, and the DOS path of the
  // area's files that its header gives (with its trailing backslash).
  std::vector<std::string> names;
  std::string filePath;
};

// Checks the bytes of one file.
CheckResult CheckIndexedFile(const std::vector<uint8_t>& bytes, FileKind kind);

// The name tree's order: unsigned bytes, a prefix before the longer name;
// below 0, 0 or above 0 as a is before, equal to or after b.
int CompareNames(const std::string& a, const std::string& b);

// Days since 31 December 1986 (earlier days 0 or negative), the year byte
// read with the century window: 80-99 are 1980-1999, 0-79 are 2000-2079, 100
// on 1900 + byte. kNoDay, below every date, for a month outside 1-12 or day 0.
inline constexpr int kNoDay = -1000000;
int DayNumberOf(uint8_t year, uint8_t month, uint8_t day);
// The older rule some software ordered by: 1987-1999 as above, all else 0.
int OldRuleDayNumberOf(uint8_t year, uint8_t month, uint8_t day);

}  // namespace korvante::check
