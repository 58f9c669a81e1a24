// The records of an area's directory file as bytes with field accessors:
// FileEntry (one file), DirectoryHeader (the block after the file header)
// and its leading IndexHeader. Field offsets and widths are written here
// only; the directory module and the transfer results use these names.
#pragma once

#include "bbsdata/layer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/dates.h"

namespace korvante {

// A directory file's record, its header block and that block's index part.
inline constexpr uint16_t kFileEntrySize = 256;
inline constexpr uint32_t kDirectoryHeaderSize = 256;
inline constexpr uint32_t kIndexHeaderSize = 12;

// The widths of a FileEntry's strings (characters, after the length byte).
inline constexpr size_t kEntryFileNameMax = 12;
inline constexpr size_t kEntryDescriptionMax = 40;

// One file of the area: 256 bytes, the first 17 the index links.
struct FileEntry {
  std::array<uint8_t, kFileEntrySize> raw{};

  uint8_t status() const;           // 0
  int32_t left() const;             // 1
  int32_t right() const;            // 5
  int32_t prev() const;             // 9
  int32_t next() const;             // 13
  std::string fileName() const;     // 17, up to kEntryFileNameMax
  std::string description() const;  // 30, up to kEntryDescriptionMax
  // The same two fields without a copy, valid while the entry lives (a long
  // listing writes them for every row).
  std::string_view fileNameView() const;
  std::string_view descriptionView() const;
  int32_t sizeBlocks() const;                 // 194
  int32_t uploader() const;                   // 198
  PackedDate dateAdded() const;               // 204
  int32_t downloads() const;                  // 207
  std::array<uint8_t, 3> textDigest() const;  // 211
  uint8_t starFlag() const;                   // 214

  // Each field stored at its offset above.
  void setStatus(uint8_t v);
  void setLeft(int32_t v);
  void setRight(int32_t v);
  void setPrev(int32_t v);
  void setNext(int32_t v);
  // Both cut a longer value to the field's width.
  void setFileName(const std::string& v);
  void setDescription(const std::string& v);
  void setSizeBlocks(int32_t v);
  void setUploader(int32_t v);
  void setDateAdded(const PackedDate& v);
  void setDownloads(int32_t v);
  void setTextDigest(const std::array<uint8_t, 3>& v);
  void setStarFlag(uint8_t v);
};

// The first 12 bytes of the directory header: the roots of both indexes and
// the entry count.
struct IndexHeader {
  int32_t nameRoot = 0;
  int32_t dateHead = 0;
  int32_t entryCount = 0;
};
// From and to the header's first kIndexHeaderSize bytes.
IndexHeader DecodeIndexHeader(const uint8_t* bytes);
void EncodeIndexHeader(const IndexHeader& h, uint8_t* bytes);

// The 256 bytes at file offset 12; its first 12 bytes are the index header.
struct DirectoryHeader {
  std::array<uint8_t, kDirectoryHeaderSize> raw{};

  int32_t nameRoot() const;         // 0
  int32_t dateHead() const;         // 4
  int32_t entryCount() const;       // 8
  uint8_t accessLevel() const;      // 12
  uint32_t accessFlags() const;     // 13
  std::string description() const;  // 17, up to 40
  std::string filePath() const;     // 85, up to 38
  uint8_t readOnly() const;         // 134
  uint8_t writeOnly() const;        // 135
  uint16_t freeKilobytes() const;   // 136
  int16_t valueTenths() const;      // 140
  uint32_t scanFlags() const;       // 142
};

// Comparison of names as the name tree orders them: 0 key before the stored
// entry, 1 equal, 2 after (byte-wise, unsigned, a prefix first).
int CompareNames(const FileEntry& key, const FileEntry& stored);
// The same for the date list's key, dateAdded (DateDiff's day numbers).
int CompareEntryDates(const FileEntry& key, const FileEntry& stored);

}  // namespace korvante
