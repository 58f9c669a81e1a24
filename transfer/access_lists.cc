// The two directory lists the transfer program checks every request against.
// They are written where BIMODEM.CFG says they are (the home directory), so
// the transfer program always reads the lists built for this caller.
#include "transfer/access_lists.h"

#include <array>
#include <memory>
#include <string>

#include "bbsdata/config.h"
#include "bbsdata/file_areas.h"
#include "platform/file_handle.h"
#include "platform/host_failure.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "terminal/console.h"
#include "terminal/input.h"

namespace korvante {

namespace {

// A list that cannot be created or written is simply missing or short: the
// transfer program then offers less, which is the safe side.
// The sysop hears of it, once per list.
struct ListFile {
  FileHandle file;
  std::string path;
  uint32_t position = 0;
  bool failed = false;

  void Create(const std::string& listPath) {
    path = listPath;
    position = 0;
    if (int error = file.Open(path, OpenMode::kCreate); error != dos::kOk) Failed(error);
  }
  void AppendLine(const std::string& text) {
    if (!file.IsOpen()) return;
    std::string line = text + "\r\n";
    uint32_t done = 0;
    int error = file.WriteAt(position, line.data(), static_cast<uint32_t>(line.size()), &done);
    position += done;
    if (error == dos::kOk && done < line.size()) error = dos::kShortWrite;
    if (error != dos::kOk) Failed(error);
  }
  void Failed(int error) {
    if (failed) return;
    failed = true;
    SysopFileFailure("transfer list cannot be written (Bimodem gets it short or not at all) at",
                     path, error);
  }
  void Close() { (void)file.Close(); }
};

bool RatioExceeded(const UserRecord& user) {
  if (user.ratioLimit() == 0) return false;
  double divisor = user.uploadKilobytes() == 0 ? 1.0 : user.uploadKilobytes();
  return static_cast<double>(user.downloadKilobytes()) / divisor >= user.ratioLimit();
}

void ShowRatioNotice() {
  const SystemConfig& config = Config();
  ClearWindow();
  SetTextColor(config.alertColor + 128);
  Write(CenterText("NOTICE", 79));
  WriteLine();
  WriteLine();
  SetTextColor(config.normalColor);
  WriteLine("Korvante reports your download/upload ratio has been exceeded.  Therefore,");
  WriteLine("you will not be able to download files requested in your transfer list,");
  WriteLine("but uploading will be permitted.  Sorry.");
  PressEnter();
}

// Areas whose files lie on a drive without a host directory: Bimodem would
// be handed paths that lead nowhere. One line per drive.
void ReportUnmappedAreaDrives() {
  std::string drives;
  std::array<std::string, 26> areas;
  for (const FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (area->filePath.empty() || !CurrentPlatform().HostPath(area->filePath).empty()) continue;
    const char letter = LastHostFailure().unmappedDrive;
    if (letter < 'A' || letter > 'Z') continue;
    std::string& names = areas[static_cast<size_t>(letter - 'A')];
    if (names.empty()) drives.push_back(letter);
    names += names.empty() ? area->name : ", " + area->name;
  }
  for (char letter : drives) {
    const std::string drive(1, letter);
    SysopLog("the files of area(s) " + areas[static_cast<size_t>(letter - 'A')] +
             " are on drive " + drive + ":, which is not mapped (KORVANTE_DRIVE_" + drive +
             " is not set): Bimodem cannot reach them");
  }
}

}  // namespace

void BuildTransferLists(const UserRecord& user) {
  std::string drives = CurrentPlatform().Argument(1);
  if (!drives.empty()) drives.erase(0, 1);
  drives = UpperCase(drives);

  const std::string downloadPath = HomeDirectory() + "KORVANTE.DIR";
  ListFile downloads;
  ListFile rejects;
  downloads.Create(downloadPath);
  rejects.Create(HomeDirectory() + "KORVANTE.REJ");

  LoadFileAreas();
  ReportUnmappedAreaDrives();
  for (const FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (CanAccessArea(area, user) && area->writeOnly == 0) downloads.AppendLine(area->filePath);
    // Exact comparison: a path stored with a lower-case drive never matches.
    if (area->filePath.empty() || drives.find(area->filePath[0]) == std::string::npos) {
      rejects.AppendLine(area->filePath);
    }
  }

  if (RatioExceeded(user)) {
    // Emptied before the pause, so a session that ends at the notice leaves
    // no downloads offered either.
    downloads.Close();
    downloads.Create(downloadPath);
    ShowRatioNotice();
  }
  downloads.Close();
  rejects.Close();
}

}  // namespace korvante
