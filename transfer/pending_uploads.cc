// The journal of a transfer's uploads still to be listed, and its completion
// by the next door on the node.
#include "transfer/pending_uploads.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "platform/file_handle.h"
#include "platform/line_file.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"

namespace korvante {

namespace {

constexpr const char* kJournalName = "KORVANTE.PND";
// Far more than a transfer's uploads take (one line of about 530 bytes
// each): a larger file is no journal of this door's.
constexpr uint32_t kJournalMax = 1u << 20;

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line: the area's FILEDIR.SL2 record, the entry's bytes in hex, and its
// name for the sysop's eye (the bytes are what counts).
std::string JournalLine(const PendingUpload& upload) {
  std::string line = std::to_string(upload.areaRecord) + ' ';
  for (uint8_t byte : upload.entry.raw) {
    line += kHexDigits[byte >> 4];
    line += kHexDigits[byte & 15];
  }
  return line + ' ' + upload.entry.fileName();
}

bool ParseJournalLine(const std::string& line, PendingUpload* upload) {
  const size_t blank = line.find(' ');
  const size_t hexLength = upload->entry.raw.size() * 2;
  if (blank == std::string::npos || blank == 0 || blank > 9 || line.size() < blank + 1 + hexLength)
    return false;
  int32_t record = 0;
  for (size_t i = 0; i < blank; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    record = record * 10 + (line[i] - '0');
  }
  if (record <= 0) return false;
  upload->areaRecord = record;
  for (size_t i = 0; i < upload->entry.raw.size(); ++i) {
    const int high = HexValue(line[blank + 1 + 2 * i]);
    const int low = HexValue(line[blank + 2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    upload->entry.raw[i] = static_cast<uint8_t>(high << 4 | low);
  }
  const size_t after = blank + 1 + hexLength;
  return after == line.size() || line[after] == ' ';
}

void ReportJournalFailure(const std::string& path, const char* what, int error) {
  SysopFileFailure(std::string("the journal of uploads still to be listed ") + what +
                       " (a kill before they are listed would leave them unlisted) at",
                   path, error);
}

// The journal's lines; false when there is none or it cannot be read.
bool ReadJournal(std::vector<std::string>* lines) {
  FileHandle file;
  if (file.Open(PendingUploadsPath(), OpenMode::kReadOnly) != dos::kOk) return false;
  uint32_t size = 0;
  if (file.Size(&size) != dos::kOk) return false;
  if (size > kJournalMax) size = kJournalMax;
  std::string text(size, '\0');
  if (size > 0 && file.ReadExactly(0, text.data(), size) != dos::kOk) return false;
  (void)file.Close();  // read only: nothing to lose
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines->push_back(line);
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string PendingUploadsPath() { return HomeDirectory() + kJournalName; }

void WritePendingUploads(const std::vector<PendingUpload>& uploads) {
  if (uploads.empty()) return;
  LineFile journal(ReportJournalFailure);
  journal.Open(PendingUploadsPath(), LineFile::Mode::kReplace);
  for (const PendingUpload& upload : uploads) journal.AppendLine(JournalLine(upload));
  journal.Close();
}

void ClearPendingUploads() {
  const int error = CurrentPlatform().Remove(PendingUploadsPath());
  if (error != dos::kOk && error != dos::kFileNotFound && error != dos::kPathNotFound) {
    // Left behind, it only makes the next door look its names up again.
    SysopFileFailure("the journal of listed uploads cannot be removed at", PendingUploadsPath(),
                     error);
  }
}

ListResult ListEntry(FileArea& area, FileEntry& entry, int32_t* record) {
  if (!OpenDirectory(area)) {
    CloseDirectory();
    return ListResult::kNoDirectory;
  }
  const int32_t n = AddEntry(entry);
  CloseDirectory();
  if (n == 0) return ListResult::kRefused;
  *record = n;
  return ListResult::kAdded;
}

void ListPendingUploads() {
  std::vector<std::string> lines;
  if (!ReadJournal(&lines)) return;
  LoadFileAreas();
  for (const std::string& line : lines) {
    PendingUpload upload;
    if (!ParseJournalLine(line, &upload)) {
      SysopLog("a damaged line of " + PendingUploadsPath() + " is left out");
      continue;
    }
    const std::string name = upload.entry.fileName();
    FileArea* area = FileAreaByRecord(upload.areaRecord);
    if (area == nullptr) {
      SysopLog("upload " + name + " of an earlier run is not listed: FILEDIR.SL2 has no area " +
               std::to_string(upload.areaRecord));
      continue;
    }
    const std::string areaName = area->name;
    int32_t record = 0;
    switch (ListEntry(*area, upload.entry, &record)) {
      case ListResult::kAdded:
        SysopLog("upload " + name + " of an earlier run listed in area " + areaName);
        break;
      case ListResult::kRefused:
        // Its name is there already (listed before the run ended), or the
        // insert could not be made: korvante-check names what is unlisted.
        break;
      case ListResult::kNoDirectory:
        SysopLog("upload " + name +
                 " of an earlier run is not listed: the directory file of area " + areaName +
                 " cannot be opened");
        break;
    }
  }
  ClearPendingUploads();
}

}  // namespace korvante
