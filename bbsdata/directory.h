// An area's directory file: FileEntry records indexed by a name tree and a
// newest-first date list. At most one directory is open at a time.
#pragma once

#include "bbsdata/layer.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/dates.h"
#include "bbsdata/record_file.h"

namespace korvante {

struct FileArea;

inline constexpr uint16_t kFileEntrySize = 256;
inline constexpr uint32_t kIndexHeaderOffset = 12;
inline constexpr uint32_t kDirectoryHeaderSize = 256;

struct FileEntry {
  std::array<uint8_t, kFileEntrySize> raw{};

  uint8_t status() const;  // 0
  int32_t left() const;    // 1
  int32_t right() const;   // 5
  int32_t prev() const;    // 9
  int32_t next() const;    // 13
  std::string fileName() const;     // 17, up to 12
  std::string description() const;  // 30, up to 40
  // The same two fields without a copy, valid while the entry lives (a long
  // listing writes them for every row).
  std::string_view fileNameView() const;
  std::string_view descriptionView() const;
  int32_t sizeBlocks() const;  // 194
  int32_t uploader() const;    // 198
  PackedDate dateAdded() const;  // 204
  int32_t downloads() const;     // 207
  std::array<uint8_t, 3> textDigest() const;  // 211
  uint8_t starFlag() const;  // 214

  void setStatus(uint8_t v);
  void setLeft(int32_t v);
  void setRight(int32_t v);
  void setPrev(int32_t v);
  void setNext(int32_t v);
  void setFileName(const std::string& v);
  void setDescription(const std::string& v);
  void setSizeBlocks(int32_t v);
  void setUploader(int32_t v);
  void setDateAdded(const PackedDate& v);
  void setDownloads(int32_t v);
  void setTextDigest(const std::array<uint8_t, 3>& v);
  void setStarFlag(uint8_t v);
};

// The 256 bytes at file offset 12; its first 12 bytes are the index header.
struct DirectoryHeader {
  std::array<uint8_t, kDirectoryHeaderSize> raw{};

  int32_t nameRoot() const;    // 0
  int32_t dateHead() const;    // 4
  int32_t entryCount() const;  // 8
  uint8_t accessLevel() const;     // 12
  uint32_t accessFlags() const;    // 13
  std::string description() const;  // 17, up to 40
  std::string filePath() const;     // 85, up to 38
  uint8_t readOnly() const;         // 134
  uint8_t writeOnly() const;        // 135
  uint16_t freeKilobytes() const;   // 136
  int16_t valueTenths() const;      // 140
  uint32_t scanFlags() const;       // 142
};

struct FileDirectory {
  RecordFile file;
  DirectoryHeader header;
  std::string areaName;  // up to 8
};

// Module start: closed directory, exit handler installed.
void InitDirectoryModule();
FileDirectory& OpenedDirectory();

// Opens dirFilePath + area name + ".SL2" of the area FindFileArea gives. A
// file whose records are not 256 bytes, or whose first record lies inside
// the directory header, is refused (false, nothing left open).
bool OpenDirectory(const std::string& areaName);
// The same for this very area (two areas may share a name).
bool OpenDirectory(FileArea& area);
void CloseDirectory();
// A record number outside the file (a damaged link) gives an all-zero entry,
// whose links end any walk.
void ReadEntry(int32_t n, FileEntry& entry);
int32_t NewestEntry();
// Inserts the entry into the name tree and the date list under the header
// lock; its record number, or 0 when the name is there already, an index is
// damaged or the lock could not be had. A date link that an insert killed
// half-way left behind, where the walk meets it, is completed under the lock
// first. A read or write error ends the door.
int32_t AddEntry(FileEntry& entry);
std::array<uint8_t, 3> DigestText(const std::string& text);

// Comparison routines: 0 key before the stored record, 1 equal, 2 after.
using CompareRoutine = int (*)(const FileEntry& key, const FileEntry& stored);
int CompareNames(const FileEntry& key, const FileEntry& stored);
int CompareEntryDates(const FileEntry& key, const FileEntry& stored);

struct SearchResult {
  int32_t last = 0;
  int result = 0;
  // The walk met a link outside the file, a free record or a cycle: the tree
  // is damaged and nothing may be linked into it.
  bool damaged = false;
};
SearchResult SearchByName(RecordFile& rf, FileEntry& key, CompareRoutine compare);
// Both return the entry's record number, or 0 when nothing was written: the
// name is listed already (InsertByName), the index walked is damaged, or no
// record could be allocated. InsertByDate returns n unchanged when the lock
// cannot be taken.
int32_t InsertByName(RecordFile& rf, FileEntry& entry, CompareRoutine compare, int32_t n = 0);
int32_t InsertByDate(RecordFile& rf, FileEntry& entry, CompareRoutine compare, int32_t n = 0);

}  // namespace korvante
