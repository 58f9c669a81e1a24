// What the caller sees after a transfer, and the new directory entries for
// the files that arrived.
#include "transfer/results.h"

#include <optional>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/dates.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/line_editor.h"
#include "transfer/credit_pass.h"
#include "transfer/pending_uploads.h"
#include "transfer/run_state.h"
#include "transfer/upload_area.h"

namespace korvante {

namespace {

// The input bar: the description's field and a blank on either side; the
// line starts with it, so the cursor ends just right of it.
constexpr int kDescriptionBarWidth = static_cast<int>(kEntryDescriptionMax) + 2;
constexpr int kAfterBarColumn = 1 + kDescriptionBarWidth;

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// A name that cannot stand for a file in the area: nothing, or only dots.
bool UsableShortName(const std::string& name) {
  return name.find_first_not_of('.') != std::string::npos;
}

// The prompt for an upload's description. A prompt the caller cannot answer
// (the line is gone, time or patience ran out) gives a blank description and
// its reason in *unanswered.
std::string AskDescription(const std::string& shortName, WaitEnd* unanswered) {
  const SystemConfig& config = Config();
  WriteLine();
  SetTextColor(config.normalColor);
  Write("Enter Description for ");
  SetTextColor(config.alertColor);
  Write(shortName + ":");
  WriteLine();
  int column = 0;
  int row = 0;
  if (config.ansiGraphics != 0) {
    column = CursorColumn();
    row = CursorRow();
    SetTextAttribute(config.barAttribute());
    Write(RepeatChar(' ', kDescriptionBarWidth));
    MoveCursor(column + 1, row);
  } else {
    SetTextColor(config.normalColor);
    Write("> ");
  }
  std::string description;
  if (!TryReadLine(description, kEntryDescriptionMax, false, unanswered)) description.clear();
  if (config.ansiGraphics != 0) MoveCursor(kAfterBarColumn, row);
  EndColourRun();
  WriteLine();
  WriteLine();
  SetTextColor(config.normalColor);
  return description;
}

// What became of a completed upload's directory entry. Every upload is
// listed before the first prompt, so that a door killed at a prompt leaves
// none of them unlisted; a description typed later is written into the entry.
struct Listing {
  enum Outcome { kNone, kAdded, kRefused, kNoDirectory };
  Outcome outcome = kNone;
  int32_t record = 0;  // kAdded: the entry's record
};

// The record's own description, or blank when the caller is to type one.
std::string OwnDescription(const TransferResult& result) {
  std::string field = BlankedControlChars(result.descriptionField());
  return IsBlank(field) ? std::string() : field;
}

// The entry of a completed upload, before any prompt: its own description
// or blank.
FileEntry UploadEntry(const TransferResult& result) {
  const SystemConfig& config = Config();
  FileEntry entry;
  entry.setFileName(ShortFileName(result));
  entry.setDescription(OwnDescription(result).substr(0, kEntryDescriptionMax));
  entry.setSizeBlocks(UploadBlocks(result.size()));
  entry.setUploader(config.currentUserNumber);
  entry.setDateAdded(TodayPacked());
  const std::string commaText = CommaText(result);
  if (!config.uploadDigestText.empty()) {
    entry.setTextDigest(DigestText(config.uploadDigestText));
  } else if (!commaText.empty()) {
    entry.setTextDigest(DigestText(commaText));
  }
  return entry;
}

// The entries the result file's completed uploads are to get, by record of
// the result file (none for the rest, and for names that cannot stand).
std::vector<std::optional<FileEntry>> UploadEntries() {
  std::vector<std::optional<FileEntry>> entries;
  const bool area = CurrentUploadArea() != nullptr;
  TransferResult result;
  for (uint32_t n = 0; ReadTransferResult(n, result); ++n) {
    const bool upload = result.status() == ' ' && result.direction() == 'R';
    if (upload && area && UsableShortName(ShortFileName(result))) {
      entries.emplace_back(UploadEntry(result));
    } else {
      entries.emplace_back();
    }
  }
  return entries;
}

// The journal of the entries, so that a kill before they are all listed
// leaves them to the next door.
void JournalUploads(const std::vector<std::optional<FileEntry>>& entries) {
  std::vector<PendingUpload> pending;
  for (const std::optional<FileEntry>& entry : entries) {
    if (entry) pending.push_back({CurrentRun().uploadAreaRecord, *entry});
  }
  WritePendingUploads(pending);
}

// One listing per record of the result file: the completed uploads' entries.
std::vector<Listing> ListUploads(std::vector<std::optional<FileEntry>>& entries) {
  std::vector<Listing> listings;
  FileArea* area = CurrentUploadArea();
  TransferResult result;
  for (uint32_t n = 0; ReadTransferResult(n, result); ++n) {
    const bool upload = result.status() == ' ' && result.direction() == 'R';
    if (!upload || area == nullptr) {
      listings.push_back({});
    } else if (n >= entries.size() || !entries[n]) {
      listings.push_back({Listing::kRefused});
    } else {
      Listing listing;
      switch (ListEntry(*area, *entries[n], &listing.record)) {
        case ListResult::kAdded: listing.outcome = Listing::kAdded; break;
        case ListResult::kRefused: listing.outcome = Listing::kRefused; break;
        case ListResult::kNoDirectory: listing.outcome = Listing::kNoDirectory; break;
      }
      listings.push_back(listing);
    }
  }
  return listings;
}

void DescribeUpload(FileArea& area, const Listing& listing, const std::string& shortName,
                    const std::string& description) {
  if (listing.outcome != Listing::kAdded || description.empty()) return;
  if (OpenDirectory(area)) {
    // An entry freed or reused meanwhile keeps what it has.
    (void)SetEntryDescription(listing.record, shortName,
                              description.substr(0, kEntryDescriptionMax));
  }
  CloseDirectory();
}

void ReportListing(const Listing& listing, const std::string& areaName) {
  if (listing.outcome == Listing::kRefused) {
    SetTextColor(Config().alertColor);
    WriteLine("Error adding file...");
    WriteLine();
  } else if (listing.outcome == Listing::kNoDirectory) {
    Write("Error opening " + areaName);
    WriteLine();
  }
}

// The report of a completed upload: its description asked for when it
// brought none and no prompt has gone unanswered, then its listing.
void ReportUpload(const TransferResult& result, const Listing& listing, WaitEnd* unanswered) {
  const std::string shortName = ShortFileName(result);
  WriteLine(" uploaded successfully...");
  FileArea* area = CurrentUploadArea();
  if (area == nullptr) return;
  // The area's name is copied: OpenDirectory refreshes the area's fields.
  const std::string areaName = area->name;
  if (OwnDescription(result).empty() && UsableShortName(shortName) &&
      *unanswered == WaitEnd::kKey) {
    DescribeUpload(*area, listing, shortName, AskDescription(shortName, unanswered));
  }
  ReportListing(listing, areaName);
}

}  // namespace

std::string CommaText(const TransferResult& result) {
  std::string field = WithoutControlChars(result.nameField());
  size_t comma = field.find(',');
  if (comma == std::string::npos) return {};
  return UpperCase(TrimBlanks(field.substr(comma + 1, 40)));
}

int32_t UploadBlocks(int32_t sizeBytes) {
  // A negative size from the remote side counts as an empty file.
  if (sizeBytes < 1024) sizeBytes = 1024;
  return sizeBytes / 128;
}

bool ProcessTransferResults(UserRecord& user) {
  if (!OpenTransferResults()) return false;
  std::vector<std::optional<FileEntry>> entries = UploadEntries();
  JournalUploads(entries);
  LogAndCreditTransfers(user);
  const std::vector<Listing> listings = ListUploads(entries);
  ClearPendingUploads();

  const SystemConfig& config = Config();
  // Once a prompt goes unanswered no further one is shown; every upload is
  // listed already, and the session ends after the last report.
  WaitEnd unanswered = WaitEnd::kKey;
  TransferResult result;
  for (uint32_t n = 0; n < listings.size() && ReadTransferResult(n, result); ++n) {
    const char direction = result.direction();
    SetTextColor(direction == 'S' ? config.titleColor : config.alertColor);
    Write(ShortFileName(result));
    SetTextColor(config.normalColor);
    switch (result.status()) {
      case ' ':
        if (direction == 'S') {
          WriteLine(" downloaded successfully..");
        } else if (direction == 'R') {
          ReportUpload(result, listings[n], &unanswered);
        } else {
          // Neither direction: the name alone, on a line of its own.
          WriteLine();
        }
        break;
      case 'A': WriteLine(" was aborted during transfer..."); break;
      case 'D': WriteLine(" already exists..."); break;
      default: WriteLine(); break;
    }
  }
  CloseTransferResults();
  if (unanswered != WaitEnd::kKey) EndSession(unanswered);
  PressEnter();
  return true;
}

}  // namespace korvante
