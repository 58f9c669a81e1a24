// The two directory lists the transfer program checks every request against.
// They are written where BIMODEM.CFG says they are (the home directory), so
// the transfer program always reads the lists built for this caller.
#include "transfer/access_lists.h"

#include <array>
#include <string>

#include "bbsdata/config.h"
#include "bbsdata/file_areas.h"
#include "platform/host_failure.h"
#include "platform/line_file.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

// One list, written whole or not at all: a list that cannot be written whole
// (an old file that cannot be truncated, a full disk, no permission) is
// removed, so it never reaches the transfer program with an earlier
// caller's content.
class ListFile {
 public:
  void Create(const std::string& path) { file_.Open(path, LineFile::Mode::kReplace); }
  void AppendLine(const std::string& text) { file_.AppendLine(text); }
  bool whole() const { return file_.whole(); }
  // Closes the list; one not written whole is removed. False when such a
  // list could not be removed either.
  bool Finish() {
    file_.Close();
    if (file_.whole()) return true;
    int error = CurrentPlatform().Remove(file_.path());
    if (error == dos::kOk || error == dos::kFileNotFound || error == dos::kPathNotFound)
      return true;
    SysopFileFailure("transfer list cannot be removed either at", file_.path(), error);
    return false;
  }

 private:
  // The sysop hears of a list that is not whole once, when it stops being so.
  static void ReportNotWhole(const std::string& path, const char* /*what*/, int error) {
    SysopFileFailure("transfer list cannot be written whole (it is removed) at", path, error);
  }
  LineFile file_{ReportNotWhole};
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
    SysopLog("the files of area(s) " + areas[static_cast<size_t>(letter - 'A')] + " are on drive " +
             drive + ":, which is not mapped (KORVANTE_DRIVE_" + drive +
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
  std::string& refusal = CurrentRun().transferRefusal;
  refusal.clear();

  LoadFileAreas();
  ReportUnmappedAreaDrives();
  for (const FileArea* area = FileAreaList(); area != nullptr; area = area->next) {
    if (CanAccessArea(area, user) && area->writeOnly == 0) downloads.AppendLine(area->filePath);
    // Exact comparison: a path stored with a lower-case drive never matches.
    if (area->filePath.empty() || drives.find(area->filePath[0]) == std::string::npos) {
      rejects.AppendLine(area->filePath);
    }
  }

  const bool ratioExceeded = RatioExceeded(user);
  if (ratioExceeded) {
    // Emptied before the pause, so a session that ends at the notice leaves
    // no downloads offered either. (The empty list made next decides what
    // is offered, so how the full one ended does not matter.)
    (void)downloads.Finish();
    downloads.Create(downloadPath);
  }
  // A missing download list offers nothing, which is safe; without a whole
  // reject list the transfer program would offer every area.
  const bool downloadsSafe = downloads.Finish();
  const bool rejectsWhole = rejects.whole();
  const bool rejectsSafe = rejects.Finish();
  if (!rejectsWhole || !rejectsSafe) {
    refusal = "Transfer refused: KORVANTE.REJ could not be written.";
  } else if (!downloadsSafe) {
    refusal = "Transfer refused: KORVANTE.DIR could not be written.";
  }
  if (ratioExceeded) ShowRatioNotice();
}

}  // namespace korvante
