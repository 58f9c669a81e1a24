// What the caller sees after a transfer, and the new directory entries for
// the files that arrived.
#include "transfer/results.h"

#include <string>

#include "bbsdata/config.h"
#include "bbsdata/dates.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/line_editor.h"
#include "transfer/credit_pass.h"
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

void AddUpload(FileArea& area, const TransferResult& result, const std::string& shortName,
               const std::string& commaText, const std::string& description) {
  const SystemConfig& config = Config();
  // The area's name is copied: OpenDirectory refreshes the area's fields.
  const std::string areaName = area.name;
  if (!UsableShortName(shortName)) {
    SetTextColor(config.alertColor);
    WriteLine("Error adding file...");
    WriteLine();
    return;
  }
  if (OpenDirectory(area)) {
    FileEntry entry;
    entry.setFileName(shortName);
    entry.setDescription(description.substr(0, kEntryDescriptionMax));
    entry.setSizeBlocks(UploadBlocks(result.size()));
    entry.setUploader(config.currentUserNumber);
    entry.setDateAdded(TodayPacked());
    if (!config.uploadDigestText.empty()) {
      entry.setTextDigest(DigestText(config.uploadDigestText));
    } else if (!commaText.empty()) {
      entry.setTextDigest(DigestText(commaText));
    }
    if (AddEntry(entry) == 0) {
      SetTextColor(config.alertColor);
      WriteLine("Error adding file...");
      WriteLine();
    }
  } else {
    Write("Error opening " + areaName);
    WriteLine();
  }
  CloseDirectory();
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
  LogAndCreditTransfers(user);

  const SystemConfig& config = Config();
  // Once a prompt goes unanswered no further one is shown, but every upload
  // is still listed; the session ends only after the last of them.
  WaitEnd unanswered = WaitEnd::kKey;
  TransferResult result;
  for (uint32_t n = 0; ReadTransferResult(n, result); ++n) {
    std::string description;
    const std::string shortName = ShortFileName(result);
    const char direction = result.direction();
    SetTextColor(direction == 'S' ? config.titleColor : config.alertColor);
    Write(shortName);
    const std::string commaText = CommaText(result);
    SetTextColor(config.normalColor);
    switch (result.status()) {
      case ' ':
        if (direction == 'S') {
          WriteLine(" downloaded successfully..");
        } else if (direction == 'R') {
          WriteLine(" uploaded successfully...");
          std::string field = BlankedControlChars(result.descriptionField());
          if (IsBlank(field)) {
            if (UsableShortName(shortName) && unanswered == WaitEnd::kKey) {
              description = AskDescription(shortName, &unanswered);
            }
          } else {
            description = field;
          }
          if (FileArea* area = CurrentUploadArea()) {
            AddUpload(*area, result, shortName, commaText, description);
          }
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
