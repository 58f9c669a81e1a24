// One door at a time on a node: the lock on KORVANTE.NOD.
#include "bbsdata/node_lock.h"

#include "platform/exit.h"
#include "platform/sysop_log.h"

namespace korvante {
namespace {

// The open lock file while this door holds its node; it closes (and so lets
// go) only with the process, or when the module starts again.
std::unique_ptr<File> gNodeLock;
bool gNodeFoundBusy = false;  // another door held the node at the start

}  // namespace

int LockNode(File& file) { return file.LockRegion(true, kNodeLockOffset, kNodeLockLength); }

void InitNodeLock() {
  gNodeLock.reset();
  gNodeFoundBusy = false;
}

bool HoldsNodeLock() { return gNodeLock != nullptr; }

bool NodeFoundBusy() { return gNodeFoundBusy; }

void TakeNodeLock(const std::string& homeDirectory, int node) {
  gNodeLock.reset();  // a load repeated by the same door takes it again
  Platform& platform = CurrentPlatform();
  const std::string path = homeDirectory + kNodeLockName;
  std::unique_ptr<File> file = platform.InheritedFile(kNodeLockVariable, path);
  if (file == nullptr) {
    if (int error = platform.Open(path, OpenMode::kAppend, &file); error != dos::kOk) {
      SysopFileFailure(
          "node lock file cannot be opened or created (the node is not guarded "
          "against a second door) at",
          path, error);
      return;
    }
  }
  const int error = LockNode(*file);
  if (error == dos::kOk) {
    gNodeLock = std::move(file);
    return;
  }
  if (error != dos::kLockViolation) {
    SysopFileFailure(
        "node lock cannot be taken (the node is not guarded against a second "
        "door) at",
        path, error);
    return;
  }
  SysopLog("node in use: another door holds the lock at " + platform.HostPath(path) +
           "; this one ends without touching a file");
  gNodeFoundBusy = true;
  ReportLine("Node " + std::to_string(node) + " is in use.  Korvante terminating...");
  ExitProgram(1);
}

}  // namespace korvante
