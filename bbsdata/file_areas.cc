// FILEDIR.SL2: the BBS's file areas, read from its name tree into a list in
// ascending name order.
#include "bbsdata/file_areas.h"

#include "platform/sysop_log.h"

#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bbsdata/bytes.h"
#include "bbsdata/config.h"
#include "bbsdata/record_file.h"
#include "platform/platform.h"

namespace korvante {

namespace {

// Offsets within a FILEDIR.SL2 record.
constexpr size_t kLeftOffset = 1;
constexpr size_t kRightOffset = 5;
constexpr size_t kNameOffset = 17;
constexpr size_t kDirFilePathOffset = 26;
constexpr size_t kDescriptionOffset = 67;
constexpr size_t kAccessLevelOffset = 108;
constexpr size_t kAccessFlagsOffset = 110;
constexpr size_t kFilePathOffset = 114;
constexpr size_t kReadOnlyOffset = 153;
constexpr size_t kWriteOnlyOffset = 154;
constexpr size_t kFreeKilobytesOffset = 155;
constexpr size_t kValueTenthsOffset = 157;

constexpr size_t kNameMax = 8;
constexpr size_t kDirFilePathFieldMax = 40;
constexpr size_t kDescriptionMax = 40;
constexpr size_t kFilePathMax = 38;

// The name root: the first field of the block after the file header.
constexpr uint32_t kNameRootOffset = 0;
constexpr uint32_t kNameRootSize = 4;

// The list owns its areas; `next` links them in name order.
std::vector<std::unique_ptr<FileArea>> gFileAreas;

using AreaRecord = std::array<uint8_t, kFileAreaBufferSize>;

std::unique_ptr<FileArea> BuildFileArea(const AreaRecord& record) {
  const uint8_t* r = record.data();
  auto area = std::make_unique<FileArea>();
  area->name = GetPString(r, kNameOffset, kNameMax);
  area->dirFilePath = GetPString(r, kDirFilePathOffset, kDirFilePathFieldMax);
  area->description = GetPString(r, kDescriptionOffset, kDescriptionMax);
  area->accessLevel = GetI16(r, kAccessLevelOffset);
  area->accessFlags = GetU32(r, kAccessFlagsOffset);
  area->filePath = GetPString(r, kFilePathOffset, kFilePathMax);
  area->readOnly = GetU8(r, kReadOnlyOffset);
  area->writeOnly = GetU8(r, kWriteOnlyOffset);
  area->freeKilobytes = GetU16(r, kFreeKilobytesOffset);
  area->valueTenths = GetI16(r, kValueTenthsOffset);
  NormalizeAreaPath(area->filePath);
  return area;
}

void AppendArea(std::unique_ptr<FileArea> area, FileArea*& tail) {
  FileArea* raw = area.get();
  if (tail != nullptr) tail->next = raw;
  tail = raw;
  gFileAreas.push_back(std::move(area));
}

}  // namespace

// Always a drive letter in front, and a trailing backslash where it fits: a
// path that already fills its 38 characters is kept as it is rather than cut.
void NormalizeAreaPath(std::string& path) {
  if (path.size() < kFilePathMax) NormalizeDirectory(path);
  size_t colon = path.find(':');
  if (colon == std::string::npos || colon == 0) {
    int drive = CurrentPlatform().CurrentDrive();
    char letter = static_cast<char>('A' + (drive >= 1 && drive <= 26 ? drive - 1 : 2));
    path = std::string(1, letter) + ":" + path;
    if (path.size() > kFilePathMax) path.resize(kFilePathMax);
  }
}

FileArea* FileAreaByRecord(int32_t recordNumber) {
  if (recordNumber < 1) return nullptr;
  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->recordNumber == recordNumber) return area;
  }
  return nullptr;
}

FileArea* FileAreaList() { return gFileAreas.empty() ? nullptr : gFileAreas.front().get(); }

void FreeFileAreas() { gFileAreas.clear(); }

void LoadFileAreas() {
  FreeFileAreas();
  RecordFile rf;
  rf.file.path = Config().dataPath + "FILEDIR.SL2";
  if (!OpenRecordFile(rf, kFileAreaBufferSize)) {
    if (rf.openError != dos::kOk && rf.openError != dos::kLockViolation) {
      SysopFileFailure("FILEDIR.SL2 cannot be opened for reading and writing (no file areas) at",
                       rf.file.path, rf.openError);
    }
    return;
  }
  // The index header must lie before record 1, or the file is not one the
  // door knows.
  if (OwnerBlockSize(rf) < kNameRootOffset + kNameRootSize) {
    CloseRecordFile(rf);
    return;
  }

  std::array<uint8_t, kNameRootSize> rootBytes{};
  ReadOwnerBlock(rf, kNameRootOffset, rootBytes.data(), kNameRootSize);
  int32_t root = GetI32(rootBytes.data(), 0);
  int32_t count = RecordCount(rf);

  // An in-order walk with an explicit stack: its depth is the tree's height,
  // which a damaged file could make as large as the file. Each record is
  // read once; a link outside the file or to a record already reached
  // (a cycle) ends that branch, so every area is listed once and the walk
  // always ends.
  struct Pending {
    std::unique_ptr<FileArea> area;
    int32_t right;
  };
  std::vector<Pending> stack;
  std::unordered_set<int32_t> reached;
  FileArea* tail = nullptr;
  AreaRecord record{};
  int32_t current = root;
  for (;;) {
    while (current >= 1 && current <= count && reached.insert(current).second) {
      record.fill(0);
      ReadRecord(rf, current, record.data());
      stack.push_back({BuildFileArea(record), GetI32(record.data(), kRightOffset)});
      stack.back().area->recordNumber = current;
      current = GetI32(record.data(), kLeftOffset);
    }
    if (stack.empty()) break;
    Pending top = std::move(stack.back());
    stack.pop_back();
    AppendArea(std::move(top.area), tail);
    current = top.right;
  }
  CloseRecordFile(rf);
}

FileArea* FindFileArea(const std::string& key) {
  FileArea* found = nullptr;
  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->name.compare(0, key.size(), key) == 0 && area->name.size() >= key.size()) {
      if (found == nullptr || area->name.size() == key.size()) found = area;
    }
  }
  if (found != nullptr) return found;
  for (FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->name.find(key) != std::string::npos) return area;
  }
  return nullptr;
}

bool CanAccessArea(const FileArea* area, const UserRecord& user) {
  if (area == nullptr) return false;
  int16_t level = user.userLevel();
  if (area->accessLevel <= level && (area->accessFlags & ~user.userFlags()) == 0) return true;
  return level >= 254;
}

}  // namespace korvante
