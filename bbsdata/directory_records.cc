// The directory file's records: field offsets and their accessors.
#include "bbsdata/directory_records.h"

#include <algorithm>

#include "bbsdata/bytes.h"

namespace korvante {

namespace {

// FileEntry offsets.
constexpr size_t kStatus = 0;
// The one-byte status puts the four links at odd offsets, so 32-bit fields in the record are not
// aligned; they go through the Get/Put helpers rather than a cast pointer.
constexpr size_t kLeft = 1;
constexpr size_t kRight = 5;
constexpr size_t kPrev = 9;
constexpr size_t kNext = 13;
constexpr size_t kFileName = 17;
// The name takes a length byte at 17 and 12 characters at 18 to 29, so the description's length
// byte follows directly at 30. Widening the name would overwrite it.
constexpr size_t kEntryDescription = 30;
constexpr size_t kSizeBlocks = 194;
constexpr size_t kUploader = 198;
constexpr size_t kDateAdded = 204;
constexpr size_t kDownloads = 207;
constexpr size_t kTextDigest = 211;
constexpr size_t kStarFlag = 214;

// DirectoryHeader offsets (within the block at file offset 12); the first
// three are the IndexHeader's.
constexpr size_t kNameRoot = 0;
constexpr size_t kDateHead = 4;
constexpr size_t kEntryCount = 8;
// Starts right where the 12-byte index header ends (8 + 4), so EncodeIndexHeader leaves the access
// fields alone.
constexpr size_t kAccessLevel = 12;
constexpr size_t kAccessFlags = 13;
constexpr size_t kHeaderDescription = 17;
constexpr size_t kFilePath = 85;
constexpr size_t kReadOnly = 134;
constexpr size_t kWriteOnly = 135;
constexpr size_t kFreeKilobytes = 136;
constexpr size_t kValueTenths = 140;
constexpr size_t kScanFlags = 142;

constexpr size_t kHeaderDescriptionMax = 40;
constexpr size_t kFilePathMax = 38;

}  // namespace

// ---- FileEntry

uint8_t FileEntry::status() const { return GetU8(raw.data(), kStatus); }
int32_t FileEntry::left() const { return GetI32(raw.data(), kLeft); }
int32_t FileEntry::right() const { return GetI32(raw.data(), kRight); }
int32_t FileEntry::prev() const { return GetI32(raw.data(), kPrev); }
int32_t FileEntry::next() const { return GetI32(raw.data(), kNext); }
std::string FileEntry::fileName() const {
  return GetPString(raw.data(), kFileName, kEntryFileNameMax);
}
std::string FileEntry::description() const {
  return GetPString(raw.data(), kEntryDescription, kEntryDescriptionMax);
}
// Skips the length byte and caps the length at the field's width: a damaged length of 200 gives 12
// characters, not a run into the description. The view points into raw, so a later setFileName
// changes the characters under it but not its length.
std::string_view FileEntry::fileNameView() const {
  return {reinterpret_cast<const char*>(raw.data() + kFileName + 1),
          std::min<size_t>(raw[kFileName], kEntryFileNameMax)};
}
std::string_view FileEntry::descriptionView() const {
  return {reinterpret_cast<const char*>(raw.data() + kEntryDescription + 1),
          std::min<size_t>(raw[kEntryDescription], kEntryDescriptionMax)};
}
int32_t FileEntry::sizeBlocks() const { return GetI32(raw.data(), kSizeBlocks); }
int32_t FileEntry::uploader() const { return GetI32(raw.data(), kUploader); }
PackedDate FileEntry::dateAdded() const { return GetPackedDate(raw.data(), kDateAdded); }
int32_t FileEntry::downloads() const { return GetI32(raw.data(), kDownloads); }
std::array<uint8_t, 3> FileEntry::textDigest() const {
  return {raw[kTextDigest], raw[kTextDigest + 1], raw[kTextDigest + 2]};
}
uint8_t FileEntry::starFlag() const { return GetU8(raw.data(), kStarFlag); }

void FileEntry::setStatus(uint8_t v) { PutU8(raw.data(), kStatus, v); }
void FileEntry::setLeft(int32_t v) { PutI32(raw.data(), kLeft, v); }
void FileEntry::setRight(int32_t v) { PutI32(raw.data(), kRight, v); }
void FileEntry::setPrev(int32_t v) { PutI32(raw.data(), kPrev, v); }
void FileEntry::setNext(int32_t v) { PutI32(raw.data(), kNext, v); }
// Names that agree in their first 12 characters become the same key here, and CompareNames then
// calls them equal.
void FileEntry::setFileName(const std::string& v) {
  PutPString(raw.data(), kFileName, kEntryFileNameMax, v);
}
void FileEntry::setDescription(const std::string& v) {
  PutPString(raw.data(), kEntryDescription, kEntryDescriptionMax, v);
}
void FileEntry::setSizeBlocks(int32_t v) { PutI32(raw.data(), kSizeBlocks, v); }
void FileEntry::setUploader(int32_t v) { PutI32(raw.data(), kUploader, v); }
// This is the date list's key, as the file name is the name tree's. Changing either in an entry
// that is already linked leaves it out of order, since the setters touch raw and no links.
void FileEntry::setDateAdded(const PackedDate& v) { PutPackedDate(raw.data(), kDateAdded, v); }
void FileEntry::setDownloads(int32_t v) { PutI32(raw.data(), kDownloads, v); }
void FileEntry::setTextDigest(const std::array<uint8_t, 3>& v) {
  std::copy(v.begin(), v.end(), raw.begin() + kTextDigest);
}
void FileEntry::setStarFlag(uint8_t v) { PutU8(raw.data(), kStarFlag, v); }

// ---- IndexHeader

IndexHeader DecodeIndexHeader(const uint8_t* bytes) {
  // Positional: the order must match IndexHeader's members. All three are int32_t, so a swapped
  // pair would still compile.
  return {GetI32(bytes, kNameRoot), GetI32(bytes, kDateHead), GetI32(bytes, kEntryCount)};
}

void EncodeIndexHeader(const IndexHeader& h, uint8_t* bytes) {
  // The buffer must hold at least 12 bytes; anything after them is left as it was.
  PutI32(bytes, kNameRoot, h.nameRoot);
  PutI32(bytes, kDateHead, h.dateHead);
  PutI32(bytes, kEntryCount, h.entryCount);
}

// ---- DirectoryHeader

int32_t DirectoryHeader::nameRoot() const { return GetI32(raw.data(), kNameRoot); }
// Reads the same bytes that EncodeIndexHeader writes when given raw, whereas an IndexHeader
// decoded earlier is a copy and does not follow later changes.
int32_t DirectoryHeader::dateHead() const { return GetI32(raw.data(), kDateHead); }
int32_t DirectoryHeader::entryCount() const { return GetI32(raw.data(), kEntryCount); }
uint8_t DirectoryHeader::accessLevel() const { return GetU8(raw.data(), kAccessLevel); }
uint32_t DirectoryHeader::accessFlags() const { return GetU32(raw.data(), kAccessFlags); }
std::string DirectoryHeader::description() const {
  return GetPString(raw.data(), kHeaderDescription, kHeaderDescriptionMax);
}
std::string DirectoryHeader::filePath() const {
  return GetPString(raw.data(), kFilePath, kFilePathMax);
}
uint8_t DirectoryHeader::readOnly() const { return GetU8(raw.data(), kReadOnly); }
uint8_t DirectoryHeader::writeOnly() const { return GetU8(raw.data(), kWriteOnly); }
uint16_t DirectoryHeader::freeKilobytes() const { return GetU16(raw.data(), kFreeKilobytes); }
int16_t DirectoryHeader::valueTenths() const { return GetI16(raw.data(), kValueTenths); }
uint32_t DirectoryHeader::scanFlags() const { return GetU32(raw.data(), kScanFlags); }

// ---- the index keys

int CompareNames(const FileEntry& key, const FileEntry& stored) {
  // Straight from the length-prefixed fields: byte-wise, unsigned, and a
  // prefix ranks before the longer name.
  std::string_view a = key.fileNameView();
  std::string_view b = stored.fileNameView();
  size_t shorter = std::min(a.size(), b.size());
  for (size_t i = 0; i < shorter; ++i) {
    // Plain char may be signed; without the cast a byte such as 0x84 would rank before 'A' instead
    // of after it.
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // The first differing byte decides, whatever the lengths: "B" against "ABC" gives 2. Case
    // counts too, so "a" (0x61) ranks after "B" (0x42).
    if (x != y) return x < y ? 0 : 2;
  }
  // Reached when the shorter name is used up without a difference: "FILE" against "FILE.ZIP" gives
  // 0, the reverse 2. An empty name skips the loop and ranks before any other.
  if (a.size() == b.size()) return 1;
  return a.size() < b.size() ? 0 : 2;
}

int CompareEntryDates(const FileEntry& key, const FileEntry& stored) {
  // Only the sign of the day difference matters. A result of 1 means the same day, not the same
  // entry, so unlike a name it does not identify a record.
  int32_t d = DateDiff(key.dateAdded(), stored.dateAdded());
  if (d < 0) return 0;
  return d == 0 ? 1 : 2;
}

}  // namespace korvante
