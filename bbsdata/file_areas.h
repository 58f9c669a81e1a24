// FILEDIR.SL2: the BBS's file areas, loaded into a list in name order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bbsdata/user_file.h"

namespace korvante {

inline constexpr uint16_t kFileAreaBufferSize = 312;

struct FileArea {
  std::string name;         // up to 8
  std::string dirFilePath;  // up to 60
  std::string description;  // up to 40
  int16_t accessLevel = 0;
  uint32_t accessFlags = 0;
  FileArea* next = nullptr;
  std::string filePath;  // up to 38, normalised at load
  uint8_t readOnly = 0;
  uint8_t writeOnly = 0;
  uint16_t freeKilobytes = 0;
  int16_t valueTenths = 0;
};

// The head of the list, nullptr when empty. Rebuilt by every LoadFileAreas:
// an area found before a rebuild must not be used after it.
FileArea* FileAreaList();

void LoadFileAreas();
void FreeFileAreas();
FileArea* FindFileArea(const std::string& key);
bool CanAccessArea(const FileArea* area, const UserRecord& user);

}  // namespace korvante
