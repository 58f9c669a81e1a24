// One Bimodem transfer as the caller sees it: the upload area, the patched
// configuration, the run of BIMODEM.COM and what its exit status means.
#include "transfer/launch.h"

#include <string>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/resident.h"
#include "platform/exit.h"
#include "platform/file_handle.h"
#include "platform/host_failure.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "formats/bimodem_config.h"
#include "formats/result_file.h"
#include "transfer/results.h"
#include "transfer/run_state.h"
#include "transfer/upload_area.h"

namespace korvante {

namespace {

// ZMODEM's abort: CAN characters (five in a row end a session) and as many
// backspaces, which take them off a terminal that shows them.
constexpr char kCancelRun[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";

std::string StartErrorMessage(int dosError) {
  switch (dosError) {
    case dos::kFileNotFound:
    case dos::kPathNotFound: return "BIMODEM.COM was not found!";
    case dos::kNotEnoughMemory: return "Not enough memory to run BIMODEM.COM!";
    default: return "Unknow error encountered...";
  }
}

std::string ExitStatusMessage(uint16_t status, int16_t waitSeconds) {
  switch (status) {
    case 100: return "Loss of carrier...";
    case 101: return "Remote version of Bimodem is an altered copy...";
    case 102: return "CTS on remote end was intially off...";
    case 103: return NumberText(waitSeconds) + " seconds elapsed without a connection...";
    case 104: return "Error count was exceeded...";
    default: return "Unknow error encountered...";
  }
}

// Records of an earlier transfer must never be logged or credited again: the
// result file goes before each run, or is emptied when it cannot be removed.
// False when neither works.
bool ClearTransferResults() {
  Platform& platform = CurrentPlatform();
  const std::string path = TransferResultsPath();
  int error = platform.Remove(path);
  if (error == dos::kOk || error == dos::kFileNotFound || error == dos::kPathNotFound) return true;
  FileHandle file;
  if (file.Open(path, OpenMode::kCreate) != dos::kOk) return false;
  uint32_t size = 1;
  return file.Size(&size) == dos::kOk && size == 0 && file.Close() == dos::kOk;
}

ExecResult RunBimodem(const std::vector<std::string>& args) {
  Platform& platform = CurrentPlatform();
  ClearHostFailure();
  std::string program = platform.FindProgram("BIMODEM.COM");
  if (program.empty()) {
    // A file there that may not be executed is a start that failed.
    const HostFailure& failure = LastHostFailure();
    return ExecResult{
        failure.dosError == dos::kAccessDenied ? dos::kAccessDenied : dos::kFileNotFound, 0};
  }
  platform.nodeState().activity = Activity::kTransfer;
  ExecResult outcome = platform.Execute(program, args);
  // The child drew on the caller's screen; the next write puts the caller's
  // cursor and colours back to the door's.
  platform.CallerScreenReset();
  return outcome;
}

// One line in the alert colour and the pause; nothing has been started.
void RefuseTransfer(const std::string& why) {
  SetTextColor(Config().alertColor);
  WriteLine();
  WriteLine(why);
  PressEnter();
}

// Free records a transfer's uploads find in the area's directory file.
constexpr int kReservedEntries = 16;

// Whether the upload area's directory file has room for a transfer's
// entries. A disk too full to give it refuses the transfer before any data,
// so no upload is credited and then left unlisted for want of room. An area
// whose directory file does not open is reported after the transfer, as
// every upload to it is.
bool RoomForUploadEntries(FileArea& area) {
  const std::string areaName = area.name;
  bool room = true;
  if (OpenDirectory(area)) {
    const std::string path = OpenedDirectory().file.file.path;
    if (const int error = ReserveEntryRecords(kReservedEntries); error != dos::kOk) {
      SysopFileFailure("the directory file of area " + areaName +
                           " cannot grow for a transfer's uploads (the transfer is refused) at",
                       path, error);
      room = false;
    }
  }
  CloseDirectory();
  return room;
}

}  // namespace

std::vector<std::string> TransferArguments(int16_t minutesLeft) {
  return {"/E0", "/T", NumberText(minutesLeft - 1), "/I", TransferResultsPath()};
}

std::string TransferCommandTail(int16_t minutesLeft) {
  return JoinCommandTail(TransferArguments(minutesLeft));
}

void RunTransfer(UserRecord& user) {
  const SystemConfig& config = Config();
  ClearWindow();
  SetTextColor(config.titleColor);
  WriteLine("Begin Bimodem Transfer");
  WriteLine();
  SetTextColor(config.normalColor);
  const std::string& refusal = CurrentRun().transferRefusal;
  if (!refusal.empty()) {
    RefuseTransfer(refusal);
    return;
  }
  WriteLine("What directory would you like to upload to: ");

  if (ChooseUploadArea(user).empty()) return;
  FileArea* area = CurrentUploadArea();
  if (area == nullptr) return;
  if (!ClearTransferResults()) {
    RefuseTransfer("Transfer refused: KORVANTE.LOG could not be removed.");
    return;
  }

  ReadBimodemConfig();
  PatchBimodemConfig(*area);
  WriteBimodemConfig();
  // After the patch: opening the directory refreshes the area's upload path.
  if (!RoomForUploadEntries(*area)) {
    RefuseTransfer("Transfer refused: the BBS's disk is full.");
    return;
  }
  WriteLine();
  WriteLine();

  const int16_t waitSeconds = CurrentBimodemConfig().waitSeconds();
  SetTextColor(config.normalColor);
  Write("Korvante reports you have ");
  SetTextColor(config.alertColor);
  Write(NumberText(waitSeconds));
  SetTextColor(config.normalColor);
  Write(" seconds to start Bimodem on your end...");

  // The host platform gives the terminal back for the child's run itself;
  // the BBS's video and keyboard vectors are exchanged around it.
  ExchangeBbsVectors();
  HoldTypeAhead();
  ExecResult outcome = RunBimodem(TransferArguments(MinutesLeft()));
  ExchangeBbsVectors();
  // The caller's program must not outlive the transfer: a program killed by
  // a signal never stopped it, and on a slow line a program's own stop can
  // be left unsent behind its data. The cancel run stops it whatever the
  // end; a caller's program that has already ended never sees it, and the
  // door's next write puts the cursor back where the backspaces moved it.
  if (outcome.dosError == dos::kOk) CurrentPlatform().SendToCallerProgram(kCancelRun);
  DelayTicks(kAfterTransferTicks);
  // What the caller's program sent last is never taken as a key.
  DiscardUntilLineQuiet();

  if (outcome.dosError != dos::kOk) {
    Platform& platform = CurrentPlatform();
    const std::string where = platform.HostPath(platform.CurrentDirectory());
    const HostFailure& failure = LastHostFailure();
    if (outcome.dosError == dos::kFileNotFound || outcome.dosError == dos::kPathNotFound) {
      SysopLog("BIMODEM.COM not found as an executable file in " + where + " nor on PATH");
    } else if (failure.dosError == outcome.dosError && !failure.hostPath.empty()) {
      SysopFailure("BIMODEM.COM could not be started at", failure.hostPath, failure.hostErrno);
    } else {
      SysopLog("BIMODEM.COM could not be started (DOS error " + std::to_string(outcome.dosError) +
               ")");
    }
    NoteEndReason(StartErrorMessage(outcome.dosError));
    SetTextColor(config.alertColor);
    Write("FATAL ERROR: ");
    Write(StartErrorMessage(outcome.dosError));
    WriteLine("  Korvante terminating...");
    ExitProgram(1);
  }
  if (outcome.exitStatus != 0) {
    SetTextColor(config.alertColor);
    WriteLine();
    Write("Transfer aborted.  ");
    Write(ExitStatusMessage(outcome.exitStatus, waitSeconds));
    WriteLine();
    // What completed before the failure is this run's (the file was removed
    // before it): logged, credited and listed like any other transfer.
    if (!ProcessTransferResults(user)) PressEnter();
    return;
  }
  ClearWindow();
  ProcessTransferResults(user);
}

}  // namespace korvante
