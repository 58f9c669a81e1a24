// FILEDIR.SL2: the BBS's file areas, loaded into a list in name order.
#pragma once

#include "bbsdata/layer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "bbsdata/user_file.h"

namespace korvante {

// The largest FILEDIR.SL2 record the door reads.
inline constexpr uint16_t kFileAreaBufferSize = 312;

// One file area as loaded from FILEDIR.SL2.
struct FileArea {
  std::string name;          // up to 8
  std::string dirFilePath;   // up to 60
  std::string description;   // up to 40
  int16_t accessLevel = 0;   // the lowest user level that may use it
  uint32_t accessFlags = 0;  // attribute bits the user must all have
  FileArea* next = nullptr;  // the next area in name order
  // Up to 38, normalised at load: a drive letter in front and a trailing
  // backslash, except that a 38-character path has no room for the
  // backslash and is kept as it is.
  std::string filePath;
  uint8_t readOnly = 0;        // non-zero: takes no uploads
  uint8_t writeOnly = 0;       // non-zero: offers no downloads
  uint16_t freeKilobytes = 0;  // as shown in the area list
  int16_t valueTenths = 0;     // the "Val" figure of the area list, in tenths
  int32_t recordNumber = 0;    // its record in FILEDIR.SL2
};

// The head of the list, nullptr when empty. Rebuilt by every LoadFileAreas:
// an area found before a rebuild must not be used after it.
FileArea* FileAreaList();

// Walks FILEDIR.SL2's name tree without recursion; a link outside the file
// or back to a record already reached ends that branch, so a damaged tree
// still loads each area it reaches once. A missing file, or records larger
// than kFileAreaBufferSize, give an empty list.
void LoadFileAreas();
// Empties the list.
void FreeFileAreas();
// The area named key, else the first whose name starts with key, else the
// first whose name holds it; nullptr when none does.
FileArea* FindFileArea(const std::string& key);
// The area of that FILEDIR.SL2 record, nullptr when the list has none.
FileArea* FileAreaByRecord(int32_t recordNumber);
// A path as FILEDIR.SL2's are held: a drive letter in front and a trailing
// backslash where it fits in 38 characters.
void NormalizeAreaPath(std::string& path);
// The user's level and attribute bits reach the area's (level 254 and up
// reach every area); false for nullptr.
bool CanAccessArea(const FileArea* area, const UserRecord& user);

}  // namespace korvante
