// The door's entry: module start, the caller's record, the time check at
// start, and the clean-up that the early ends run.
#include "session/session.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "bbsdata/block_access.h"
#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/node_lock.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "platform/version.h"
#include "session/main_menu.h"
#include "terminal/console.h"
#include "terminal/input.h"
#include "terminal/menu.h"
#include "terminal/modules.h"
#include "terminal/status_line.h"
#include "transfer/access_lists.h"
#include "transfer/pending_uploads.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

constexpr size_t kHomeDirectoryMax = 60;
constexpr double kTicksPerMinute = kTicksPerSecond * 60;

// The clock reading when the run started, for the minutes of the end line.
uint32_t gStartTicks = 0;
// The main menu returned: the caller has answered the last prompt and the
// session ends as it should, so nothing more goes to the caller.
bool gQuitting = false;
// The start line is written: every end line has one before it.
bool gStartLogged = false;

// callerRead: the caller's record was read (else only its number is known).
void LogSessionStart(const RunState& run, bool callerRead) {
  gStartLogged = true;
  std::string text = "session start: ";
  if (ConfigLoaded() && callerRead) {
    text += "caller \"" + run.caller.userName() + "\" (user " +
            std::to_string(Config().currentUserNumber) + ")";
  } else if (ConfigLoaded()) {
    text += "caller user " + std::to_string(Config().currentUserNumber) + ", record not read";
  } else {
    text += "node and caller unknown (CONFIG.SL2 not loaded)";
  }
  text += ", korvante " KORVANTE_VERSION;
  SysopSessionLine(text);
}

// The last exit handler to run: how the session ended, in one line.
void LogSessionEnd() {
  const RunState& run = CurrentRun();
  // A session that ended before its caller's record could be had; a door
  // turned away from a busy node started none, and says only how it ended.
  if (!gStartLogged && !NodeFoundBusy()) LogSessionStart(run, false);
  const int code = ExitCodeInProgress();
  const std::string reason = EndReasonFor(code);
  const long minutes =
      static_cast<long>(TicksElapsed(gStartTicks, ReadTickCount()) / kTicksPerMinute);
  SysopSessionLine("session end: " + reason + ", " + std::to_string(minutes) + " minutes, " +
                   std::to_string(run.downloadedK) + " KB downloaded, " +
                   std::to_string(run.uploadedK) + " KB uploaded, exit code " +
                   std::to_string(code));
}

// VORUR with its trailing backslash, held as a string of at most 60
// characters; empty when the variable is unset or empty.
std::string HomeDirectoryFromEnvironment() {
  std::optional<std::string> vorur = CurrentPlatform().GetEnv("VORUR");
  if (!vorur || vorur->empty()) return {};
  std::string home = WithBackslash(*vorur);
  if (home.size() > kHomeDirectoryMax) home.resize(kHomeDirectoryMax);
  return home;
}

// Every end runs it first: the files are closed; every end but the normal
// one after Quit also gives the window back its 25 rows (ShutDown), which
// moves the cursor for the caller. After Quit's last prompt the door sends
// nothing more.
void EndOfRun() {
  if (!gQuitting) {
    ShutDown();
    return;
  }
  CloseUserFile();
  CloseBbsFiles();
}

}  // namespace

namespace {

// The sysop's watchers and korvante-who learn who is on from here; only a
// door that holds its node publishes, so a second door never takes the
// node's socket from the first.
void PublishCaller(const UserRecord& caller) {
  const SystemConfig& config = Config();
  NodeState& node = CurrentPlatform().nodeState();
  node.node = config.nodeNumber;
  node.busy = true;
  node.userNumber = config.currentUserNumber;
  node.name = caller.userName();
  char since[8];
  std::snprintf(since, sizeof since, "%02u:%02u", config.logonHour % 100u,
                config.logonMinute % 100u);
  node.since = since;
  node.minutesLeft = MinutesLeft();
  if (HoldsNodeLock()) CurrentPlatform().PublishNode(HomeDirectory());
}

}  // namespace

int RunDoor() {
  RunState& run = CurrentRun();
  run = RunState{};
  UserRecord& caller = run.caller;
  // Through the multitasker module, so a midnight flag read here still steps the date.
  gStartTicks = ReadTickCount();
  NoteEndReason({});
  gQuitting = false;
  SetSysopLogNode(-1);
  gStartLogged = false;
  // Installed first, so it runs last, after the files are closed.
  InstallExitHandler(LogSessionEnd);
  InitModules();
  // Installed after the modules' own handlers, so it runs before them on
  // every way out, as the orderly ends have always called it.
  InstallExitHandler(EndOfRun);

  // The resident BBS relays only what goes through the BIOS.
  SetDirectVideo(false);
  // Every file is opened read/write, deny none: the platform's kReadWrite
  // mode is exactly that, so there is no mode byte to set here.
  SetHomeDirectory(HomeDirectoryFromEnvironment());

  // Without a readable caller record, or a USER.SL2 that takes the credits
  // back, the door cannot run a session: it ends with the READ line (exit
  // code 2) before anything is written. A missing CONFIG.SL2 leaves no time
  // and ends at the time check below.
  if (LoadBbsFiles()) {
    LoadCaller(caller, Config().currentUserNumber);
    // Uploads a door killed on this node left logged and unlisted.
    ListPendingUploads();
  } else {
    std::string nodesPath;
    if (int error = NodesFileError(&nodesPath); error != 0) {
      DosFile nodes;
      nodes.path = nodesPath;
      // Its line, naming both places, is in the sysop's log.
      LoggedFileError(nodes, FileOperation::kRead, error);
    }
  }
  LogSessionStart(run, ConfigLoaded());
  // The caller's terminal type is known once the configuration is in; a
  // failed load leaves it zero, so the caller gets plain text.
  CurrentPlatform().SetCallerAnsi(Config().ansiGraphics != 0);

  if (MinutesLeft() < 1) {
    ClearWindow();
    SetTextColor(Config().normalColor);
    WriteLine("You do not have enough time to run this door.  Sorry.");
    // A CONFIG.SL2 that could not be found, opened or read is the sysop's
    // fault, not the caller's: the caller's line is the same, the end is not
    // a success (the reason is in the sysop's log).
    if (!ConfigLoaded()) {
      NoteEndReason("CONFIG.SL2 not loaded");
      ExitProgram(1);
    }
    NoteEndReason("not enough time left");
    ExitProgram(0);
  }

  PublishCaller(caller);
  DrawStatusLine(caller);
  SetWindow(1, 1, 80, 24);
  BuildTransferLists(caller);
  RunMainMenu(run);
  NoteEndReason("quit");
  gQuitting = true;
  // The normal end goes through the exit handlers too; they close USER.SL2
  // and a directory file left open.
  ExitProgram(0);
}

void ShutDown() {
  CloseUserFile();
  CloseBbsFiles();
  SetWindow(1, 1, 80, 25);
}

}  // namespace korvante
