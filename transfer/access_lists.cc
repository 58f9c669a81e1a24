// The two directory lists the transfer program checks every request against.
// They are written where BIMODEM.CFG says they are (the home directory), so
// the transfer program always reads the lists built for this caller.
#include "transfer/access_lists.h"

#include <memory>
#include <string>

#include "bbsdata/config.h"
#include "bbsdata/file_areas.h"
#include "platform/file_handle.h"
#include "platform/platform.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

// One list, written whole or not at all: a list that cannot be written whole
// (an old file that cannot be truncated, a full disk, no permission) is
// removed, so it never reaches the transfer program with an earlier
// caller's content.
struct ListFile {
  std::string path;
  FileHandle file;
  uint32_t position = 0;
  bool whole = false;

  void Create(const std::string& listPath) {
    path = listPath;
    position = 0;
    whole = file.Open(path, OpenMode::kCreate) == dos::kOk;
  }
  void AppendLine(const std::string& text) {
    if (!whole) return;
    std::string line = text + "\r\n";
    const auto size = static_cast<uint32_t>(line.size());
    if (file.WriteExactly(position, line.data(), size) != dos::kOk) {
      whole = false;
      return;
    }
    position += size;
  }
  // Closes the list; one not written whole is removed. False when such a
  // list could not be removed either.
  bool Finish() {
    if (file.IsOpen() && file.Close() != dos::kOk) whole = false;
    if (whole) return true;
    int error = CurrentPlatform().Remove(path);
    return error == dos::kOk || error == dos::kFileNotFound || error == dos::kPathNotFound;
  }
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
    // no downloads offered either.
    (void)downloads.Finish();
    downloads.Create(downloadPath);
  }
  // A missing download list offers nothing, which is safe; without a whole
  // reject list the transfer program would offer every area.
  const bool downloadsSafe = downloads.Finish();
  const bool rejectsWhole = rejects.whole;
  const bool rejectsSafe = rejects.Finish();
  if (!rejectsWhole || !rejectsSafe) {
    refusal = "Transfer refused: KORVANTE.REJ could not be written.";
  } else if (!downloadsSafe) {
    refusal = "Transfer refused: KORVANTE.DIR could not be written.";
  }
  if (ratioExceeded) ShowRatioNotice();
}

}  // namespace korvante
