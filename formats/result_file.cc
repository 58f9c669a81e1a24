// The result file KORVANTE.LOG: its records' fields and the one open file.
#include "formats/result_file.h"

#include <algorithm>
#include <string>

#include "bbsdata/block_access.h"
#include "bbsdata/bytes.h"
#include "bbsdata/config.h"
#include "platform/file_handle.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "formats/bimodem_config.h"

namespace korvante {

namespace {

// The fields lie back to back: the name fills bytes 9 to 87, the status is byte 88 and the
// description fills 89 to 168. A width that is one too large would overwrite the next field.
constexpr size_t kNameOffset = 9;
constexpr size_t kNameWidth = 79;
constexpr size_t kStatusOffset = 88;
constexpr size_t kDescriptionOffset = 89;
constexpr size_t kDescriptionWidth = 80;
constexpr size_t kSizeOffset = 245;

const char kResultsName[] = "KORVANTE.LOG";

// Shared by the open, read and close functions below, so one result file can be open at a time.
FileHandle gResults;  // the result file while results are processed

}  // namespace

// The time is stored with seconds first and the hour last, and byte 4 has no accessor.
uint8_t TransferResult::day() const { return raw[0]; }
uint8_t TransferResult::month() const { return raw[1]; }
uint16_t TransferResult::year() const { return GetU16(raw.data(), 2); }
uint8_t TransferResult::seconds() const { return raw[5]; }
uint8_t TransferResult::minutes() const { return raw[6]; }
uint8_t TransferResult::hour() const { return raw[7]; }
char TransferResult::direction() const { return static_cast<char>(raw[8]); }
// The explicit length keeps all 79 characters, even when a NUL byte is among them.
std::string TransferResult::nameField() const {
  return std::string(reinterpret_cast<const char*>(raw.data() + kNameOffset), kNameWidth);
}
char TransferResult::status() const { return static_cast<char>(raw[kStatusOffset]); }
std::string TransferResult::descriptionField() const {
  return std::string(reinterpret_cast<const char*>(raw.data() + kDescriptionOffset),
                     kDescriptionWidth);
}
int32_t TransferResult::size() const { return GetI32(raw.data(), kSizeOffset); }

namespace {
// Blanks go in first so that a shorter text leaves nothing of an earlier value behind it; a longer
// one is cut at width.
void PutBlankPadded(uint8_t* at, size_t width, const std::string& text) {
  std::fill_n(at, width, static_cast<uint8_t>(' '));
  std::copy_n(text.begin(), std::min(width, text.size()), at);
}
}  // namespace

// Byte 4 is left as it was, so it stays 0 in a fresh record.
void TransferResult::setCompletion(uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
                                   uint8_t minutes, uint8_t seconds) {
  raw[0] = day;
  raw[1] = month;
  PutU16(raw.data(), 2, year);
  raw[5] = seconds;
  raw[6] = minutes;
  raw[7] = hour;
}
void TransferResult::setDirection(char direction) { raw[8] = static_cast<uint8_t>(direction); }
void TransferResult::setNameField(const std::string& name) {
  PutBlankPadded(raw.data() + kNameOffset, kNameWidth, name);
}
void TransferResult::setStatus(char status) { raw[kStatusOffset] = static_cast<uint8_t>(status); }
void TransferResult::setDescriptionField(const std::string& description) {
  PutBlankPadded(raw.data() + kDescriptionOffset, kDescriptionWidth, description);
}
void TransferResult::setSize(int32_t size) { PutI32(raw.data(), kSizeOffset, size); }

std::string ShortFileName(const TransferResult& result) {
  std::string field = WithoutControlChars(result.nameField());
  // A forward slash ends a directory too: the short name never carries one,
  // whichever separator the remote side used.
  size_t cut = field.find_last_of("\\:/");
  std::string rest = cut == std::string::npos ? field : field.substr(cut + 1);
  size_t dot = rest.find('.');
  // Without a full stop, dot is npos, the largest size_t, so the minimum picks the whole length.
  // The extension's 4 characters include the full stop.
  std::string base = rest.substr(0, std::min<size_t>(dot, rest.size())).substr(0, 8);
  std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot, 4);
  return UpperCase(TrimBlanks(base + extension));
}

std::string TransferResultsPath() { return HomeDirectory() + kResultsName; }

// After a false return the file is closed again, so ReadTransferResult returns false and
// CloseTransferResults does nothing.
bool OpenTransferResults() {
  if (gResults.Open(TransferResultsPath(), OpenMode::kReadWrite) != dos::kOk) return false;
  uint32_t size = 0;
  if (gResults.Size(&size) != dos::kOk || size < kTransferResultSize) {
    // Nothing was read or written: how the close went changes nothing.
    (void)gResults.Close();
    return false;
  }
  return true;
}

// The size is asked for on each call. When this returns false, result is left untouched, so a
// caller can count n up from 0 until then.
bool ReadTransferResult(uint32_t n, TransferResult& result) {
  if (!gResults.IsOpen()) return false;
  uint32_t size = 0;
  int error = gResults.Size(&size);
  if (error != dos::kOk) FatalIoError(error, kResultsName);
  // A trailing partial record is not a result.
  if (n >= size / kTransferResultSize) return false;
  // The check above keeps n * 256 below size, so the product can't overflow. A file of 600 bytes
  // holds records 0 and 1, read at 0 and 256; its last 88 bytes are ignored.
  error = gResults.ReadExactly(n * kTransferResultSize, result.raw.data(), kTransferResultSize);
  if (error != dos::kOk) FatalIoError(error, kResultsName);
  return true;
}

// May be called whether or not the open succeeded, and more than once.
void CloseTransferResults() {
  if (!gResults.IsOpen()) return;
  if (gResults.Close() != dos::kOk) ReportCloseError(kResultsName);
}

}  // namespace korvante
