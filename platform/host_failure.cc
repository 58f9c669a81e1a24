// The last failed host call, kept for the sysop's log.
#include "platform/host_failure.h"

#include <cstring>

#include "platform/platform.h"

namespace korvante {
namespace {

// Holds a single note that each new failure overwrites, with no history. HostFailureText only
// reads it, so the text must be asked for before another failure is noted or the note is cleared.
HostFailure gLast;  // the host side of the latest failed file operation

}  // namespace

void NoteHostFailure(int dosError, const std::string& hostPath, int hostErrno,
                     const std::string& reason) {
  // The 0 clears any earlier drive letter, which HostFailureText would otherwise report first.
  gLast = HostFailure{dosError, hostPath, hostErrno, 0, reason};
}

void NoteUnmappedDrive(char letter) {
  gLast = HostFailure{};
  gLast.dosError = dos::kPathNotFound;
  gLast.unmappedDrive = letter;
}

const HostFailure& LastHostFailure() { return gLast; }
void ClearHostFailure() { gLast = HostFailure{}; }

std::string HostFailureText(const std::string& dosPath, int dosError) {
  const HostFailure& last = gLast;
  // Only the error number is compared, not dosPath; a cleared note holds 0 and so never matches a
  // real error.
  if (last.dosError == dosError && dosError != dos::kOk) {
    if (last.unmappedDrive != 0) {
      const std::string letter(1, last.unmappedDrive);
      return dosPath + ": drive " + letter + ": is not mapped (KORVANTE_DRIVE_" + letter +
             " is not set)";
    }
    std::string text = last.hostPath.empty() ? dosPath : last.hostPath;
    if (!last.reason.empty()) return text + ": " + last.reason;
    // With neither reason nor errno, control falls through to the wording by DOS number below.
    if (last.hostErrno != 0) return text + ": " + std::strerror(last.hostErrno);
  }
  std::string host;
  // With no platform installed, or no host path for it, the DOS path is shown.
  if (Platform* platform = InstalledPlatform()) host = platform->HostPath(dosPath);
  std::string text = host.empty() ? dosPath : host;
  switch (dosError) {
    case dos::kShortRead: return text + ": the file ends before the data (DOS error 100)";
    case dos::kShortWrite: return text + ": the disk is full (DOS error 101)";
    case dos::kLockViolation: return text + ": another node holds the lock (DOS error 33)";
    default: return text + ": DOS error " + std::to_string(dosError);
  }
}

}  // namespace korvante
